#include <Lumarith/SlRendering/LmGraphicsResource.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include <cassert>

namespace SlRendering
{

namespace
{

enum Access : int
{
    eNoAccess = 0,
    eReadOnly = 1,
    eWriteOnly = 2,
    eReadWrite = 3
};

int bufferAccess(unsigned int pFlags)
{
    switch (pFlags)
    {
    case cudaGraphicsRegisterFlagsNone:
        return eReadWrite;
    case cudaGraphicsRegisterFlagsReadOnly:
        return eReadOnly;
    case cudaGraphicsRegisterFlagsWriteDiscard:
        return eWriteOnly;
    default:
        // Surface and gather flags mean nothing to a buffer.
        return eNoAccess;
    }
}

int imageAccess(unsigned int pFlags)
{
    switch (pFlags)
    {
    case cudaGraphicsRegisterFlagsNone:
    case cudaGraphicsRegisterFlagsSurfaceLoadStore:
        return eReadWrite;
    case cudaGraphicsRegisterFlagsReadOnly:
    case cudaGraphicsRegisterFlagsTextureGather:
        return eReadOnly;
    case cudaGraphicsRegisterFlagsWriteDiscard:
        return eWriteOnly;
    default:
        return eNoAccess;
    }
}

} // namespace

LmGraphicsResource::LmGraphicsResource()
    : _mappedAddressType(eUndefinedAddress), _graphicsObject(0), _cudaGraphicsResource(nullptr),
      _registeredMemoryType(eUndefinedMemory), _access(eNoAccess), _isRegistered(false), _isMapped(false),
      _flags(0), _memoryType(eUndefinedMemory)
{
}

LmGraphicsResource::~LmGraphicsResource()
{
    if (_isMapped)
    {
        unmap();
    }
    if (_isRegistered)
    {
        unregister();
    }
}

void LmGraphicsResource::initialize() {}

void LmGraphicsResource::finalize() {}

void LmGraphicsResource::reset() {}

cudaError LmGraphicsResource::registerBuffer(unsigned int pBuffer, unsigned int pFlags)
{
    const cudaError error = cudaGraphicsGLRegisterBuffer(&_cudaGraphicsResource, pBuffer, pFlags);
    assert(error == cudaSuccess);
    recordRegistration(pBuffer, pFlags, eBufferMemory, bufferAccess(pFlags));
    _mappedAddressType = ePointerAddress;
    return error;
}

cudaError LmGraphicsResource::registerImage(unsigned int pImage, unsigned int pTarget, unsigned int pFlags)
{
    const cudaError error = cudaGraphicsGLRegisterImage(&_cudaGraphicsResource, pImage, pTarget, pFlags);
    assert(error == cudaSuccess);
    recordRegistration(pImage, pFlags, eImageMemory, imageAccess(pFlags));
    return error;
}

void LmGraphicsResource::recordRegistration(unsigned int pGraphicsObject, unsigned int pFlags,
                                            MemoryType pMemoryType, int pAccess)
{
    _graphicsObject = pGraphicsObject;
    _flags = pFlags;
    _isRegistered = true;
    _memoryType = pMemoryType;
    _registeredMemoryType = pMemoryType;
    _access = pAccess;
}

cudaError LmGraphicsResource::unregister()
{
    const cudaError error = cudaGraphicsUnregisterResource(_cudaGraphicsResource);
    assert(error == cudaSuccess);
    // The handle is released with the registration; keeping it would hand a dead handle to CUDA.
    _cudaGraphicsResource = nullptr;
    _graphicsObject = 0;
    _flags = 0;
    _isRegistered = false;
    _registeredMemoryType = eUndefinedMemory;
    return error;
}

cudaError LmGraphicsResource::map()
{
    const cudaError error = cudaGraphicsMapResources(1, &_cudaGraphicsResource, 0);
    assert(error == cudaSuccess);
    _isMapped = true;
    return error;
}

cudaError LmGraphicsResource::unmap()
{
    const cudaError error = cudaGraphicsUnmapResources(1, &_cudaGraphicsResource, 0);
    assert(error == cudaSuccess);
    _isMapped = false;
    return error;
}

void* LmGraphicsResource::getMappedAddress()
{
    switch (_registeredMemoryType)
    {
    case eBufferMemory:
    {
        void* devicePointer = nullptr;
        size_t size = 0;
        getMappedPointer(&devicePointer, &size);
        return devicePointer;
    }
    case eImageMemory:
    {
        cudaArray* array = nullptr;
        getMappedArray(&array, 0, 0);
        return array;
    }
    default:
        assert(false);
        return nullptr;
    }
}

cudaError LmGraphicsResource::getMappedPointer(void** pDevicePointer, size_t* pSize)
{
    const cudaError error =
        cudaGraphicsResourceGetMappedPointer(pDevicePointer, pSize, _cudaGraphicsResource);
    assert(error == cudaSuccess);
    return error;
}

cudaError LmGraphicsResource::getMappedArray(cudaArray** pArray, unsigned int pArrayIndex,
                                             unsigned int pMipLevel)
{
    const cudaError error =
        cudaGraphicsSubResourceGetMappedArray(pArray, _cudaGraphicsResource, pArrayIndex, pMipLevel);
    assert(error == cudaSuccess);
    return error;
}

} // namespace SlRendering
