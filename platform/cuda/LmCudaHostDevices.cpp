// Devices and device state of the runtime.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostDeviceList.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostEvent.h"
#include "Implementation/LmCudaHostGraphicsResource.h"
#include "Implementation/LmCudaHostMemoryRegistry.h"
#include "Implementation/LmCudaHostObjectRegistry.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstring>

using LmCudaHost::LmCudaHostDeviceList;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

cudaError_t cudaGetDeviceCount(int* count)
{
    if (cudaError_t failure = scheduledFailure("cudaGetDeviceCount"))
    {
        return record(failure);
    }
    if (count == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    *count = LmCudaHostDeviceList::get().count();
    return record(*count == 0 ? cudaErrorNoDevice : cudaSuccess);
}

cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device)
{
    if (cudaError_t failure = scheduledFailure("cudaGetDeviceProperties"))
    {
        return record(failure);
    }
    if (prop == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    LmCudaHost::DeviceDescription description;
    if (!LmCudaHostDeviceList::get().describe(device, &description))
    {
        return record(cudaErrorInvalidDevice);
    }
    std::memset(prop, 0, sizeof(*prop));
    size_t nameLength = std::min(description.name.size(), sizeof(prop->name) - 1);
    std::memcpy(prop->name, description.name.data(), nameLength);
    prop->totalGlobalMem = description.totalGlobalMem;
    prop->warpSize = description.warpSize;
    prop->maxThreadsPerBlock = 1024;
    prop->clockRate = description.clockRate;
    prop->major = description.major;
    prop->minor = description.minor;
    prop->multiProcessorCount = description.multiProcessorCount;
    prop->computeMode = description.computeMode;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    if (cudaError_t failure = scheduledFailure("cudaSetDevice"))
    {
        return record(failure);
    }
    return record(LmCudaHostDeviceList::get().setCurrent(device));
}

cudaError_t cudaGetDevice(int* device)
{
    if (cudaError_t failure = scheduledFailure("cudaGetDevice"))
    {
        return record(failure);
    }
    if (device == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    const LmCudaHostDeviceList& devices = LmCudaHostDeviceList::get();
    if (cudaError_t missing = devices.requireDevice())
    {
        return record(missing);
    }
    *device = devices.current();
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void)
{
    if (cudaError_t failure = scheduledFailure("cudaDeviceSynchronize"))
    {
        return record(failure);
    }
    // Host kernels have finished when their call returns, so there is nothing to wait for, but
    // every event recorded so far is now known to be complete.
    if (cudaError_t missing = LmCudaHostDeviceList::get().requireDevice())
    {
        return record(missing);
    }
    LmCudaHost::completeAllEvents();
    return cudaSuccess;
}

cudaError_t cudaDeviceReset(void)
{
    if (cudaError_t failure = scheduledFailure("cudaDeviceReset"))
    {
        return record(failure);
    }
    // Graphics registrations go first: their arrays and memory are theirs to release.
    LmCudaHost::releaseAllGraphicsResources();
    LmCudaHost::LmCudaHostObjectRegistry::get().clear();
    LmCudaHost::releaseAllArrays();
    LmCudaHost::releaseAllEvents();
    LmCudaHost::LmCudaHostMemoryRegistry::get().releaseAll();
    LmCudaHost::clearPendingError();
    return cudaSuccess;
}
