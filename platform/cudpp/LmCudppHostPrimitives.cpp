// Compaction and radix sort of the CUDPP stand-in. On Thrust's CUDA system they are Thrust algorithms
// over raw device pointers; where device memory is host memory, the host's own radix sort and
// compaction do the work.

#include "Implementation/LmCudppHostDeviceMemory.h"
#include "Implementation/LmCudppHostRegistry.h"

#include <cuda_runtime_api.h>
#include <cudpp.h>

// Also names Thrust's device systems.
#include <thrust/execution_policy.h>
#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_CUDA
#include <thrust/copy.h>
#include <thrust/sort.h>

#include <exception>
#else
#include "Implementation/LmCudppHostCompaction.h"
#include "Implementation/LmCudppHostRadixSort.h"
#endif

#include <cstdint>

using LmCudppHost::LmCudppHostPlan;
using LmCudppHost::LmCudppHostRegistry;

namespace
{

#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_CUDA
struct IsFlagged
{
    __host__ __device__ bool operator()(unsigned int pFlag) const { return pFlag != 0; }
};
#endif

// Sorts the keys and, unless pKeysOnly, the values with them; false when scratch memory is missing.
bool sortPairs(const LmCudppHostPlan& pPlan, unsigned int* pKeys, size_t pNumElements, unsigned int* pValues,
               bool pKeysOnly)
{
#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_CUDA
    (void)pPlan;
    try
    {
        if (pKeysOnly)
        {
            thrust::stable_sort(thrust::device, pKeys, pKeys + pNumElements);
        }
        else
        {
            thrust::stable_sort_by_key(thrust::device, pKeys, pKeys + pNumElements, pValues);
        }
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
#else
    return pPlan.sort->sort(pKeys, pKeysOnly ? nullptr : pValues, pNumElements);
#endif
}

// Writes the flagged inputs to pOutput and returns how many; false when scratch memory is missing.
bool compactFlagged(const unsigned int* pInput, const unsigned int* pFlags, size_t pNumElements,
                    unsigned int* pOutput, size_t* pCount)
{
#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_CUDA
    try
    {
        unsigned int* end =
            thrust::copy_if(thrust::device, pInput, pInput + pNumElements, pFlags, pOutput, IsFlagged());
        *pCount = size_t(end - pOutput);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
#else
    *pCount = LmCudppHost::compact(pInput, pFlags, pNumElements, pOutput);
    return true;
#endif
}

bool isDeviceArray(const void* pPointer, size_t pBytes)
{
    return LmCudppHost::isDeviceRange(pPointer, pBytes);
}

bool overlap(const void* pA, const void* pB, size_t pBytes)
{
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pA);
    std::uintptr_t b = reinterpret_cast<std::uintptr_t>(pB);
    return pBytes != 0 && a < b + pBytes && b < a + pBytes;
}

// The plan behind pHandle if it runs pAlgorithm on pNumElements elements; else the error result.
CUDPPResult findPlan(CUDPPHandle pHandle, CUDPPAlgorithm pAlgorithm, size_t pNumElements,
                     LmCudppHostPlan* pPlan)
{
    if (!LmCudppHostRegistry::get().findPlan(pHandle, pPlan))
    {
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    // A device reset took the plan's device storage: the plan can no longer run.
    if (pPlan->configuration.algorithm != pAlgorithm ||
        !LmCudppHost::isDeviceRange(pPlan->deviceState, sizeof(LmCudppHostPlan)))
    {
        return CUDPP_ERROR_INVALID_PLAN;
    }
    if (pNumElements > pPlan->numElements)
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    return CUDPP_SUCCESS;
}

} // namespace

CUDPPResult cudppCompact(const CUDPPHandle planHandle, void* d_out, size_t* d_numValidElements,
                         const void* d_in, const unsigned int* d_isValid, size_t numElements)
{
    if (CUDPPResult failure = LmCudppHostRegistry::get().enter("cudppCompact"))
    {
        return failure;
    }
    LmCudppHostPlan plan{};
    if (CUDPPResult invalid = findPlan(planHandle, CUDPP_COMPACT, numElements, &plan))
    {
        return invalid;
    }
    const size_t bytes = numElements * sizeof(unsigned int);
    if (!isDeviceArray(d_out, bytes) || !isDeviceArray(d_in, bytes) || !isDeviceArray(d_isValid, bytes) ||
        !isDeviceArray(d_numValidElements, sizeof(size_t)) || overlap(d_out, d_in, bytes) ||
        overlap(d_out, d_isValid, bytes))
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    const unsigned int* input = static_cast<const unsigned int*>(d_in);
    unsigned int* output = static_cast<unsigned int*>(d_out);
    size_t count = 0;
    if (!compactFlagged(input, d_isValid, numElements, output, &count))
    {
        return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
    }
    if (cudaMemcpy(d_numValidElements, &count, sizeof(count), cudaMemcpyHostToDevice) != cudaSuccess)
    {
        return CUDPP_ERROR_UNKNOWN;
    }
    return CUDPP_SUCCESS;
}

CUDPPResult cudppRadixSort(const CUDPPHandle planHandle, void* d_keys, void* d_values, size_t numElements)
{
    if (CUDPPResult failure = LmCudppHostRegistry::get().enter("cudppRadixSort"))
    {
        return failure;
    }
    LmCudppHostPlan plan{};
    if (CUDPPResult invalid = findPlan(planHandle, CUDPP_SORT_RADIX, numElements, &plan))
    {
        return invalid;
    }
    const bool keysOnly = (plan.configuration.options & CUDPP_OPTION_KEYS_ONLY) != 0;
    const size_t bytes = numElements * sizeof(unsigned int);
    if (!isDeviceArray(d_keys, bytes) ||
        (!keysOnly && (!isDeviceArray(d_values, bytes) || overlap(d_keys, d_values, bytes))))
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    // The sort takes scratch memory; running out of it is a result here, not an exception.
    if (!sortPairs(plan, static_cast<unsigned int*>(d_keys), numElements,
                   static_cast<unsigned int*>(d_values), keysOnly))
    {
        return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
    }
    return CUDPP_SUCCESS;
}
