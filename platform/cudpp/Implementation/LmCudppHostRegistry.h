#pragma once
// The live library instances and plans of the CUDPP stand-in, the failures scheduled for its
// calls and the count of calls made, behind the handles applications hold. Safe to use from
// several threads.

#include "Implementation/LmCudppHostRadixSort.h"

#include <LmHostFaultSchedule.h>
#include <cudpp.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace LmCudppHost
{

struct LmCudppHostPlan
{
    CUDPPHandle library;
    CUDPPConfiguration configuration;
    size_t numElements;
    // The plan's record in device memory; a device reset releases it and so ends the plan's use.
    void* deviceState;
    // The host sort of a radix sort plan with its scratch memory, shared by the copies of the plan.
    std::shared_ptr<LmCudppHostRadixSort> sort;
};

class LmCudppHostRegistry
{
public:
    static LmCudppHostRegistry& get();

    // Counts the call and returns CUDPP_SUCCESS, or the result a scheduled failure makes it return.
    CUDPPResult enter(const char* pFunction);

    CUDPPHandle addLibrary();
    // Removes the library; its plans stay. False for an unknown handle.
    bool removeLibrary(CUDPPHandle pLibrary);
    bool isLibrary(CUDPPHandle pLibrary) const;

    CUDPPHandle addPlan(const LmCudppHostPlan& pPlan);
    // Removes the plan and gives it back in *pPlan; false for an unknown handle.
    bool removePlan(CUDPPHandle pPlan, LmCudppHostPlan* pRemoved);
    // Copies the plan into *pPlan; false for an unknown handle.
    bool findPlan(CUDPPHandle pPlan, LmCudppHostPlan* pFound) const;

    size_t libraryCount() const;
    size_t planCount() const;

    LmCudaHost::LmHostFaultSchedule& faults() { return _faults; }
    unsigned int callCount(const std::string& pFunction) const;
    void resetCallCounts();

private:
    CUDPPHandle nextHandle();

    mutable std::mutex _mutex;
    // Libraries and plans draw from one sequence, so neither handle can be taken for the other.
    CUDPPHandle _nextHandle = 1;
    std::set<CUDPPHandle> _libraries;
    std::map<CUDPPHandle, LmCudppHostPlan> _plans;
    std::map<std::string, unsigned int> _calls;
    LmCudaHost::LmHostFaultSchedule _faults;
};

} // namespace LmCudppHost
