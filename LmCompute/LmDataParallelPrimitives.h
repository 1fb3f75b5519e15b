#pragma once
// Process-wide owner of the CUDPP library handle and of one compaction plan and one radix-sort
// plan, each grown on request, through which device arrays are compacted and sorted.

#include <LmCompute/LmComputeExport.h>
#include <cudpp.h>

#include <cstddef>

namespace LmCompute
{

class LMCOMPUTE_EXPORT LmDataParallelPrimitives
{
public:
    static LmDataParallelPrimitives& get();

    // Creates the instance and its CUDPP library handle; does nothing when an instance exists.
    static void initialize();
    // Destroys the plans, the library handle and the instance.
    static void finalize();

    // Makes sure a plan for at least pNbElements exists; false when creating it failed, in which
    // case no plan is kept and the next request tries again.
    bool initializeCompactPlan(size_t pNbElements);
    bool initializeSortPlan(size_t pNbElements);

    bool compact(void* pOutput, size_t* pNbValidElements, const void* pInput, const unsigned int* pIsValid,
                 size_t pNbElements);
    bool sort(void* pKeys, void* pValues, size_t pNbElements);

    CUDPPHandle getCudppLibrary() const { return _cudppLibrary; }
    CUDPPHandle getCompactPlan() const { return _compactPlan; }
    size_t getCompactPlanSize() const { return _compactPlanSize; }
    CUDPPHandle getSortPlan() const { return _sortPlan; }
    size_t getSortPlanSize() const { return _sortPlanSize; }

protected:
    LmDataParallelPrimitives();
    ~LmDataParallelPrimitives();

private:
    LmDataParallelPrimitives(const LmDataParallelPrimitives&) = delete;
    LmDataParallelPrimitives& operator=(const LmDataParallelPrimitives&) = delete;

    CUDPPHandle _cudppLibrary;
    CUDPPHandle _compactPlan;
    size_t _compactPlanSize;
    CUDPPHandle _sortPlan;
    size_t _sortPlanSize;

    static LmDataParallelPrimitives* _sInstance;
};

} // namespace LmCompute
