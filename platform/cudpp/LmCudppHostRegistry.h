#pragma once
// The live library instances and plans of the CUDPP stand-in, the failures scheduled for its
// calls and the count of calls made, behind the handles applications hold.

#include <LmHostFaultSchedule.h>
#include <cudpp.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace LmCudppHost
{

struct LmCudppHostPlan
{
    CUDPPHandle library;
    CUDPPConfiguration configuration;
    size_t numElements;
};

class LmCudppHostRegistry
{
public:
    static LmCudppHostRegistry& get();

    // Counts the call and returns CUDPP_SUCCESS, or the result a scheduled failure makes it return.
    CUDPPResult enter(const char* pFunction);

    CUDPPHandle addLibrary();
    // Removes the library and the plans made against it; false for an unknown handle.
    bool removeLibrary(CUDPPHandle pLibrary);
    bool isLibrary(CUDPPHandle pLibrary) const;

    CUDPPHandle addPlan(const LmCudppHostPlan& pPlan);
    bool removePlan(CUDPPHandle pPlan);
    // Null for an unknown handle.
    const LmCudppHostPlan* plan(CUDPPHandle pPlan) const;

    size_t libraryCount() const { return _libraries.size(); }
    size_t planCount() const { return _plans.size(); }

    LmCudaHost::LmHostFaultSchedule& faults() { return _faults; }
    std::map<std::string, unsigned int>& calls() { return _calls; }

private:
    // Libraries and plans draw from one sequence, so neither handle can be taken for the other.
    CUDPPHandle _nextHandle = 1;
    std::set<CUDPPHandle> _libraries;
    std::map<CUDPPHandle, LmCudppHostPlan> _plans;
    LmCudaHost::LmHostFaultSchedule _faults;
    std::map<std::string, unsigned int> _calls;
};

} // namespace LmCudppHost
