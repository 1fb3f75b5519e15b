// Surface objects of the runtime and the host counterparts of the device's surface accesses.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostObjectRegistry.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstring>

using LmCudaHost::LmCudaHostObject;
using LmCudaHost::LmCudaHostObjectRegistry;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

// A device access outside an array, or through a handle that names no surface, faults the kernel
// as on a GPU: the device keeps the error, every later call that needs it returns it, until
// cudaDeviceReset.
void kernelFault()
{
    LmCudaHost::faultDevice(cudaErrorIllegalAddress);
}

enum class Access
{
    eInside,  // *pOffset is the byte offset of the access
    eOutside, // outside with the zero mode: reads give zero, writes are dropped
    eFault
};

Access locate(const cudaArray& pArray, int pX, int pY, cudaSurfaceBoundaryMode pMode, size_t pBytes,
              size_t* pOffset)
{
    const long long rowBytes = (long long)(pArray.width * pArray.elementBytes);
    const long long rows = pArray.height == 0 ? 1 : (long long)pArray.height;
    const long long bytes = (long long)pBytes;
    if (bytes > rowBytes)
    {
        return Access::eFault;
    }
    long long x = pX;
    long long y = pY;
    const bool inside = x >= 0 && x <= rowBytes - bytes && y >= 0 && y < rows;
    if (!inside)
    {
        switch (pMode)
        {
        case cudaBoundaryModeZero:
            return Access::eOutside;
        case cudaBoundaryModeClamp:
            x = std::min(std::max(x, 0LL), rowBytes - bytes);
            y = std::min(std::max(y, 0LL), rows - 1);
            break;
        case cudaBoundaryModeTrap:
        default:
            return Access::eFault;
        }
    }
    *pOffset = size_t(y * rowBytes + x);
    return Access::eInside;
}

// Runs pCopy(texel) on the bytes a surface access reaches, or nothing when the zero mode drops it; faults
// the kernel for an access outside the array in the trap mode and for a handle that names no surface.
template <typename Copy>
void accessSurface2D(cudaSurfaceObject_t pSurface, int pX, int pY, cudaSurfaceBoundaryMode pMode,
                     size_t pBytes, Copy pCopy)
{
    bool faulted = false;
    bool known = LmCudaHostObjectRegistry::get().visit(
        pSurface, LmCudaHostObject::Kind::eSurface,
        [&](const LmCudaHostObject& pObject)
        {
            size_t offset = 0;
            switch (locate(*pObject.array, pX, pY, pMode, pBytes, &offset))
            {
            case Access::eInside:
                pCopy(pObject.array->data.data() + offset);
                break;
            case Access::eOutside:
                break;
            case Access::eFault:
                faulted = true;
                break;
            }
        });
    if (!known || faulted)
    {
        kernelFault();
    }
}

} // namespace

namespace LmCudaHost
{

void readSurface2D(cudaSurfaceObject_t pSurface, int pX, int pY, cudaSurfaceBoundaryMode pMode, void* pData,
                   size_t pBytes)
{
    std::memset(pData, 0, pBytes);
    accessSurface2D(pSurface, pX, pY, pMode, pBytes,
                    [&](const unsigned char* pTexel) { std::memcpy(pData, pTexel, pBytes); });
}

void writeSurface2D(cudaSurfaceObject_t pSurface, int pX, int pY, cudaSurfaceBoundaryMode pMode,
                    const void* pData, size_t pBytes)
{
    accessSurface2D(pSurface, pX, pY, pMode, pBytes,
                    [&](unsigned char* pTexel) { std::memcpy(pTexel, pData, pBytes); });
}

} // namespace LmCudaHost

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject, const struct cudaResourceDesc* pResDesc)
{
    if (cudaError_t failure = scheduledFailure("cudaCreateSurfaceObject"))
    {
        return record(failure);
    }
    if (pSurfObject == nullptr || pResDesc == nullptr || pResDesc->resType != cudaResourceTypeArray)
    {
        return record(cudaErrorInvalidValue);
    }
    cudaArray_t array = pResDesc->res.array.array;
    if (!LmCudaHost::isLiveArray(array))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    // Only arrays made for surface access can be written through a surface.
    if ((array->flags & cudaArraySurfaceLoadStore) == 0)
    {
        return record(cudaErrorInvalidValue);
    }
    LmCudaHostObject object;
    object.kind = LmCudaHostObject::Kind::eSurface;
    object.resource = *pResDesc;
    object.array = array;
    unsigned long long handle = LmCudaHostObjectRegistry::get().add(object);
    if (handle == 0)
    {
        return record(cudaErrorMemoryAllocation);
    }
    *pSurfObject = handle;
    return cudaSuccess;
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject)
{
    if (cudaError_t failure = scheduledFailure("cudaDestroySurfaceObject"))
    {
        return record(failure);
    }
    if (!LmCudaHostObjectRegistry::get().remove(surfObject, LmCudaHostObject::Kind::eSurface))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    return cudaSuccess;
}

cudaError_t cudaGetSurfaceObjectResourceDesc(struct cudaResourceDesc* pResDesc,
                                             cudaSurfaceObject_t surfObject)
{
    if (cudaError_t failure = scheduledFailure("cudaGetSurfaceObjectResourceDesc"))
    {
        return record(failure);
    }
    if (pResDesc == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    LmCudaHostObject object;
    if (!LmCudaHostObjectRegistry::get().find(surfObject, LmCudaHostObject::Kind::eSurface, &object))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    *pResDesc = object.resource;
    return cudaSuccess;
}
