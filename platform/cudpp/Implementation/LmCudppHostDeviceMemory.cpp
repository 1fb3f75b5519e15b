#include "Implementation/LmCudppHostDeviceMemory.h"

#include <cuda_runtime_api.h>

// CUDART_VERSION comes with the toolkit's runtime headers only.
#if !defined(CUDART_VERSION)
#include <LmCudaHostControl.h>
#endif

namespace LmCudppHost
{

bool isDeviceAvailable()
{
    int device = -1;
    return cudaGetDevice(&device) == cudaSuccess;
}

bool isDeviceRange(const void* pPointer, size_t pBytes)
{
    if (pPointer == nullptr)
    {
        return false;
    }
#if defined(CUDART_VERSION)
    (void)pBytes;
    cudaPointerAttributes attributes{};
    if (cudaPointerGetAttributes(&attributes, pPointer) != cudaSuccess)
    {
        cudaGetLastError(); // the query's own failure is no error of the caller
        return false;
    }
    return attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged;
#else
    return LmCudaHost::isDevicePointer(pPointer, pBytes);
#endif
}

void* storeOnDevice(const void* pRecord, size_t pBytes)
{
    void* storage = nullptr;
    if (cudaMalloc(&storage, pBytes) != cudaSuccess)
    {
        return nullptr;
    }
    if (cudaMemcpy(storage, pRecord, pBytes, cudaMemcpyHostToDevice) != cudaSuccess)
    {
        cudaFree(storage);
        return nullptr;
    }
    return storage;
}

void releaseFromDevice(void* pStorage, size_t pBytes)
{
    if (isDeviceRange(pStorage, pBytes))
    {
        cudaFree(pStorage);
    }
}

} // namespace LmCudppHost
