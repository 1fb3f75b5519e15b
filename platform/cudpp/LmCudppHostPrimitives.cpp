// Compaction and radix sort of the CUDPP stand-in, on Thrust algorithms over raw device pointers,
// so the same code runs on the device system Thrust is configured for.

#include "Implementation/LmCudppHostDeviceMemory.h"
#include "Implementation/LmCudppHostRegistry.h"

#include <cuda_runtime_api.h>
#include <cudpp.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/sort.h>
#if THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_CUDA
#include <thrust/system/omp/execution_policy.h>
#endif

#include <cstdint>
#include <exception>

using LmCudppHost::LmCudppHostPlan;
using LmCudppHost::LmCudppHostRegistry;

namespace
{

#if THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_CUDA
// From this many keys on, the host sorts on all cores: below it, starting the threads costs more than
// they save (measured by bench/LmComputeBench).
constexpr size_t cParallelSortThreshold = size_t(1) << 20;
#endif

template <class Keys, class Values>
void sortPairs(Keys pKeys, size_t pNumElements, Values pValues, bool pKeysOnly)
{
#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_CUDA
    auto policy = thrust::device;
#else
    if (pNumElements >= cParallelSortThreshold)
    {
        if (pKeysOnly)
        {
            thrust::stable_sort(thrust::omp::par, pKeys, pKeys + pNumElements);
        }
        else
        {
            thrust::stable_sort_by_key(thrust::omp::par, pKeys, pKeys + pNumElements, pValues);
        }
        return;
    }
    auto policy = thrust::device;
#endif
    if (pKeysOnly)
    {
        thrust::stable_sort(policy, pKeys, pKeys + pNumElements);
    }
    else
    {
        thrust::stable_sort_by_key(policy, pKeys, pKeys + pNumElements, pValues);
    }
}

struct IsFlagged
{
    __host__ __device__ bool operator()(unsigned int pFlag) const { return pFlag != 0; }
};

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
    try
    {
        unsigned int* end =
            thrust::copy_if(thrust::device, input, input + numElements, d_isValid, output, IsFlagged());
        count = size_t(end - output);
    }
    catch (const std::exception&)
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
    try
    {
        sortPairs(static_cast<unsigned int*>(d_keys), numElements, static_cast<unsigned int*>(d_values),
                  keysOnly);
    }
    catch (const std::exception&)
    {
        return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
    }
    return CUDPP_SUCCESS;
}
