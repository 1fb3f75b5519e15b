#pragma once
// Process-wide GPU resources shared by every cache manager of the engine: one CUDPP
// library handle, a compaction plan (the scan plan), a radix-sort plan and two scratch
// masks. Each grows to the size asked for and is reused by smaller requests.

#include <Lumarith/LumarithExport.h>

#include <cudpp.h>
#include <thrust/device_vector.h>

#include <cstddef>

namespace SlCache
{

class LUMARITH_EXPORT LmCacheManagerResources
{
public:
    // Resources are created on demand, so there is nothing to set up.
    static void initialize();

    // Releases the masks, both plans and the library handle. Resources asked for later
    // are created anew.
    static void finalize();

    static CUDPPHandle getCudppLibrary();

    // A compaction plan of unsigned int for at least pNbElements elements; 0 while none
    // has been asked for. A failed plan creation ends the process.
    static CUDPPHandle getScanPlan(unsigned int pNbElements);

    // A radix-sort plan of unsigned int keys for at least pNbElements elements, same rules.
    static CUDPPHandle getSortPlan(unsigned int pNbElements);

    // Scratch masks of at least pNbElements values; new elements are 0 and a mask never
    // shrinks. A failed device allocation passes on the vector's exception.
    static thrust::device_vector<unsigned int>* getTempUsageMask1(size_t pNbElements);
    static thrust::device_vector<unsigned int>* getTempUsageMask2(size_t pNbElements);

    // The class holds only static state, so there is nothing to copy.
    LmCacheManagerResources& operator=(const LmCacheManagerResources&);

private:
    static CUDPPHandle _cudppLibrary;
    static CUDPPHandle _scanPlan;
    static unsigned int _scanPlanSize;
    static CUDPPHandle _sortPlan;
    static unsigned int _sortPlanSize;
    static thrust::device_vector<unsigned int>* _d_tempUsageMask1;
    static thrust::device_vector<unsigned int>* _d_tempUsageMask2;
};

} // namespace SlCache
