// Compaction and radix sort of the CUDPP stand-in, on Thrust algorithms over raw device pointers,
// so the same code runs on the device system Thrust is configured for.

#include "LmCudppHostRegistry.h"

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>
#include <cudpp.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include <cstdint>
#include <exception>

using LmCudppHost::LmCudppHostPlan;
using LmCudppHost::LmCudppHostRegistry;

namespace
{

struct IsFlagged
{
    __host__ __device__ bool operator()(unsigned int pFlag) const { return pFlag != 0; }
};

bool isDeviceArray(const void* pPointer, size_t pBytes)
{
    return pPointer != nullptr && LmCudaHost::isDevicePointer(pPointer, pBytes);
}

bool overlap(const void* pA, const void* pB, size_t pBytes)
{
    std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pA);
    std::uintptr_t b = reinterpret_cast<std::uintptr_t>(pB);
    return pBytes != 0 && a < b + pBytes && b < a + pBytes;
}

// The plan behind pHandle if it runs pAlgorithm on pNumElements elements; else the error result.
CUDPPResult findPlan(CUDPPHandle pHandle, CUDPPAlgorithm pAlgorithm, size_t pNumElements,
                     const LmCudppHostPlan** pPlan)
{
    const LmCudppHostPlan* plan = LmCudppHostRegistry::get().plan(pHandle);
    if (plan == nullptr)
    {
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    if (plan->configuration.algorithm != pAlgorithm)
    {
        return CUDPP_ERROR_INVALID_PLAN;
    }
    if (pNumElements > plan->numElements)
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    *pPlan = plan;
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
    const LmCudppHostPlan* plan = nullptr;
    if (CUDPPResult invalid = findPlan(planHandle, CUDPP_COMPACT, numElements, &plan))
    {
        return invalid;
    }
    const size_t bytes = numElements * sizeof(unsigned int);
    if (!isDeviceArray(d_out, bytes) || !isDeviceArray(d_in, bytes) || !isDeviceArray(d_isValid, bytes) ||
        !isDeviceArray(d_numValidElements, sizeof(size_t)) || overlap(d_out, d_in, bytes) ||
        overlap(d_out, d_isValid, bytes))
    {
        return CUDPP_ERROR_INVALID_POINTER;
    }
    const unsigned int* input = static_cast<const unsigned int*>(d_in);
    unsigned int* output = static_cast<unsigned int*>(d_out);
    unsigned int* end =
        thrust::copy_if(thrust::device, input, input + numElements, d_isValid, output, IsFlagged());
    size_t count = size_t(end - output);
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
    const LmCudppHostPlan* plan = nullptr;
    if (CUDPPResult invalid = findPlan(planHandle, CUDPP_SORT_RADIX, numElements, &plan))
    {
        return invalid;
    }
    const bool keysOnly = (plan->configuration.options & CUDPP_OPTION_KEYS_ONLY) != 0;
    const size_t bytes = numElements * sizeof(unsigned int);
    if (!isDeviceArray(d_keys, bytes) ||
        (!keysOnly && (!isDeviceArray(d_values, bytes) || overlap(d_keys, d_values, bytes))))
    {
        return CUDPP_ERROR_INVALID_POINTER;
    }
    unsigned int* keys = static_cast<unsigned int*>(d_keys);
    if (keysOnly)
    {
        thrust::stable_sort(thrust::device, keys, keys + numElements);
    }
    else
    {
        thrust::stable_sort_by_key(thrust::device, keys, keys + numElements,
                                   static_cast<unsigned int*>(d_values));
    }
    return CUDPP_SUCCESS;
}
