// Linear device memory of the runtime, and the registry queries of the control interface.

#include "Implementation/LmCudaHostMemory.h"
#include "Implementation/LmCudaHostDeviceList.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostMemoryRegistry.h"

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>

#include <cstring>

using LmCudaHost::LmCudaHostMemoryRegistry;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace LmCudaHost
{

cudaError_t checkDeviceRange(const void* pPointer, size_t pBytes)
{
    switch (LmCudaHostMemoryRegistry::get().find(pPointer, pBytes))
    {
    case LmCudaHostMemoryRegistry::Lookup::eInside:
        return cudaSuccess;
    case LmCudaHostMemoryRegistry::Lookup::eOverrun:
        return cudaErrorInvalidValue;
    case LmCudaHostMemoryRegistry::Lookup::eUnknown:
        break;
    }
    return cudaErrorInvalidDevicePointer;
}

bool isDevicePointer(const void* pPointer, size_t pBytes)
{
    return pPointer != nullptr && LmCudaHostMemoryRegistry::get().find(pPointer, pBytes) ==
                                      LmCudaHostMemoryRegistry::Lookup::eInside;
}

size_t liveAllocationCount()
{
    return LmCudaHostMemoryRegistry::get().liveCount();
}

cudaError_t adoptHostMemory(void* pPointer, size_t pBytes)
{
    if (pPointer == nullptr || pBytes == 0)
    {
        return cudaErrorInvalidValue;
    }
    return LmCudaHostMemoryRegistry::get().adopt(pPointer, pBytes) ? cudaSuccess : cudaErrorInvalidValue;
}

cudaError_t releaseHostMemory(void* pPointer)
{
    return LmCudaHostMemoryRegistry::get().forget(pPointer) ? cudaSuccess : cudaErrorInvalidValue;
}

} // namespace LmCudaHost

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    if (cudaError_t failure = scheduledFailure("cudaMalloc"))
    {
        return record(failure);
    }
    if (devPtr == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    const LmCudaHost::LmCudaHostDeviceList& devices = LmCudaHost::LmCudaHostDeviceList::get();
    if (cudaError_t missing = devices.requireDevice())
    {
        return record(missing);
    }
    if (size == 0)
    {
        *devPtr = nullptr;
        return cudaSuccess;
    }
    // A request beyond the device's memory fails as on a GPU, before the host allocator is asked.
    void* pointer =
        size <= devices.currentMemory() ? LmCudaHostMemoryRegistry::get().allocate(size) : nullptr;
    if (pointer == nullptr)
    {
        return record(cudaErrorMemoryAllocation);
    }
    *devPtr = pointer;
    return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr)
{
    if (cudaError_t failure = scheduledFailure("cudaFree"))
    {
        return record(failure);
    }
    if (devPtr == nullptr)
    {
        return cudaSuccess;
    }
    return record(LmCudaHostMemoryRegistry::get().release(devPtr) ? cudaSuccess
                                                                  : cudaErrorInvalidDevicePointer);
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count)
{
    if (cudaError_t failure = scheduledFailure("cudaMemset"))
    {
        return record(failure);
    }
    if (count == 0)
    {
        return cudaSuccess;
    }
    if (devPtr == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    if (cudaError_t invalid = LmCudaHost::checkDeviceRange(devPtr, count))
    {
        return record(invalid);
    }
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

namespace
{

// Checks the device side or sides that a copy of the given kind reads or writes.
cudaError_t checkCopy(void* pDestination, const void* pSource, size_t pCount, enum cudaMemcpyKind pKind)
{
    using LmCudaHost::checkDeviceRange;
    switch (pKind)
    {
    case cudaMemcpyHostToHost:
        return cudaSuccess;
    case cudaMemcpyHostToDevice:
        return checkDeviceRange(pDestination, pCount);
    case cudaMemcpyDeviceToHost:
        return checkDeviceRange(pSource, pCount);
    case cudaMemcpyDeviceToDevice:
        if (cudaError_t invalid = checkDeviceRange(pSource, pCount))
        {
            return invalid;
        }
        return checkDeviceRange(pDestination, pCount);
    case cudaMemcpyDefault:
        // Host and device share one address space here, as with unified addressing.
        return cudaSuccess;
    }
    return cudaErrorInvalidMemcpyDirection;
}

} // namespace

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind)
{
    if (cudaError_t failure = scheduledFailure("cudaMemcpy"))
    {
        return record(failure);
    }
    if (count == 0)
    {
        return cudaSuccess;
    }
    if (dst == nullptr || src == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    if (cudaError_t invalid = checkCopy(dst, src, count, kind))
    {
        return record(invalid);
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}
