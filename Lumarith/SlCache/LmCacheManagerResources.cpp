#include <Lumarith/SlCache/LmCacheManagerResources.h>

#include <cstdio>
#include <cstdlib>

namespace SlCache
{

CUDPPHandle LmCacheManagerResources::_cudppLibrary = 0;
CUDPPHandle LmCacheManagerResources::_scanPlan = 0;
unsigned int LmCacheManagerResources::_scanPlanSize = 0;
CUDPPHandle LmCacheManagerResources::_sortPlan = 0;
unsigned int LmCacheManagerResources::_sortPlanSize = 0;
thrust::device_vector<unsigned int>* LmCacheManagerResources::_d_tempUsageMask1 = nullptr;
thrust::device_vector<unsigned int>* LmCacheManagerResources::_d_tempUsageMask2 = nullptr;

namespace
{

CUDPPConfiguration planConfiguration(CUDPPAlgorithm pAlgorithm)
{
    CUDPPConfiguration config;
    config.algorithm = pAlgorithm;
    config.op = CUDPP_ADD;
    config.datatype = CUDPP_UINT;
    config.options = CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE;
    return config;
}

// Replaces pPlan by one for exactly pNbElements elements unless it is already big enough.
// Both plans are made against the one library handle, which is created on first use and
// kept, so replacing one plan never pulls the handle from under the other.
CUDPPHandle growPlan(CUDPPHandle& pLibrary, CUDPPHandle& pPlan, unsigned int& pPlanSize,
                     unsigned int pNbElements, CUDPPAlgorithm pAlgorithm)
{
    if (pPlanSize >= pNbElements)
    {
        return pPlan;
    }
    if (pPlanSize != 0)
    {
        if (cudppDestroyPlan(pPlan) != CUDPP_SUCCESS)
        {
            printf("warning: cudppDestroyPlan() failed!\n ");
        }
        pPlanSize = 0;
    }
    if (pLibrary == 0)
    {
        // A failed creation leaves no usable handle; the plan creation below then fails
        // and reports it.
        cudppCreate(&pLibrary);
    }
    pPlan = 0;
    if (cudppPlan(pLibrary, &pPlan, planConfiguration(pAlgorithm), pNbElements, 1, 0) != CUDPP_SUCCESS)
    {
        printf("Error creating CUDPPPlan\n");
        exit(-1);
    }
    pPlanSize = pNbElements;
    return pPlan;
}

thrust::device_vector<unsigned int>* growMask(thrust::device_vector<unsigned int>*& pMask, size_t pNbElements)
{
    if (pMask == nullptr)
    {
        // Assigned only once built, so a failed allocation leaves the member as it was.
        pMask = new thrust::device_vector<unsigned int>(pNbElements, 0u);
    }
    else if (pMask->size() < pNbElements)
    {
        pMask->resize(pNbElements, 0u);
    }
    return pMask;
}

} // namespace

void LmCacheManagerResources::initialize() {}

void LmCacheManagerResources::finalize()
{
    delete _d_tempUsageMask1;
    _d_tempUsageMask1 = nullptr;
    delete _d_tempUsageMask2;
    _d_tempUsageMask2 = nullptr;

    if (_scanPlan != 0 && cudppDestroyPlan(_scanPlan) != CUDPP_SUCCESS)
    {
        printf("Error destroying CUDPPPlan compact\n");
    }
    _scanPlan = 0;
    _scanPlanSize = 0;

    if (_sortPlan != 0 && cudppDestroyPlan(_sortPlan) != CUDPP_SUCCESS)
    {
        printf("Error destroying CUDPPPlan radix sort\n");
    }
    _sortPlan = 0;
    _sortPlanSize = 0;

    if (_cudppLibrary != 0 && cudppDestroy(_cudppLibrary) != CUDPP_SUCCESS)
    {
        printf("warning: cudppDestroy() failed!\n");
    }
    _cudppLibrary = 0;
}

CUDPPHandle LmCacheManagerResources::getCudppLibrary()
{
    return _cudppLibrary;
}

CUDPPHandle LmCacheManagerResources::getScanPlan(unsigned int pNbElements)
{
    return growPlan(_cudppLibrary, _scanPlan, _scanPlanSize, pNbElements, CUDPP_COMPACT);
}

CUDPPHandle LmCacheManagerResources::getSortPlan(unsigned int pNbElements)
{
    return growPlan(_cudppLibrary, _sortPlan, _sortPlanSize, pNbElements, CUDPP_SORT_RADIX);
}

thrust::device_vector<unsigned int>* LmCacheManagerResources::getTempUsageMask1(size_t pNbElements)
{
    return growMask(_d_tempUsageMask1, pNbElements);
}

thrust::device_vector<unsigned int>* LmCacheManagerResources::getTempUsageMask2(size_t pNbElements)
{
    return growMask(_d_tempUsageMask2, pNbElements);
}

LmCacheManagerResources& LmCacheManagerResources::operator=(const LmCacheManagerResources&)
{
    return *this;
}

} // namespace SlCache
