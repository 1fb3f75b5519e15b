// Sharing of OpenGL buffers and images. Registering checks the GL object; mapping copies its data
// into stand-in memory (a buffer into linear device memory, level 0 of an image into an array) and
// unmapping copies it back unless the registration is read-only. Every GL call leaves the
// application's GL state and error flag as they were.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostDeviceList.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostGLFunctions.h"
#include "Implementation/LmCudaHostGLObjects.h"
#include "Implementation/LmCudaHostGLPixelTransfer.h"
#include "Implementation/LmCudaHostGraphicsResource.h"
#include "Implementation/LmCudaHostMemoryRegistry.h"

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <vector>

using LmCudaHost::BufferState;
using LmCudaHost::GLContextState;
using LmCudaHost::ImageState;
using LmCudaHost::LmCudaHostGLFunctions;
using LmCudaHost::LmCudaHostGLPixelTransfer;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;
using Resource = cudaGraphicsResource;

namespace
{

constexpr std::align_val_t cStorageAlignment{256};

// Live registrations. One lock covers a whole sharing call, GL copies included: the calls come
// from the thread of the GL context, and host kernels only touch the memory the mapping gave.
std::mutex& registryMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::set<Resource*>& liveResources()
{
    static std::set<Resource*>* resources = new std::set<Resource*>;
    return *resources;
}

// Registrations released while mapped, under the registry's lock.
size_t gUnregisteredWhileMapped = 0;

bool isLive(Resource* pResource)
{
    return pResource != nullptr && liveResources().count(pResource) != 0;
}

cudaError_t contextError(GLContextState pState)
{
    switch (pState)
    {
    case GLContextState::eReady:
        return cudaSuccess;
    case GLContextState::eNoContext:
        return cudaErrorInvalidGraphicsContext;
    case GLContextState::eUnsupported:
        break;
    }
    return cudaErrorNotSupported;
}

// cudaSuccess with *pGL set when a context that can share objects is current.
cudaError_t requireContext(const LmCudaHostGLFunctions** pGL)
{
    return contextError(LmCudaHost::currentGLContext(pGL));
}

bool isImageTarget(unsigned int pTarget)
{
    return pTarget == GL_TEXTURE_2D || pTarget == GL_TEXTURE_RECTANGLE || pTarget == GL_RENDERBUFFER;
}

// Targets the runtime accepts whose layers, faces or slices the stand-in's arrays cannot hold.
bool isLayeredImageTarget(unsigned int pTarget)
{
    return pTarget == GL_TEXTURE_CUBE_MAP || pTarget == GL_TEXTURE_3D || pTarget == GL_TEXTURE_2D_ARRAY;
}

bool isValidBufferFlags(unsigned int pFlags)
{
    return pFlags == cudaGraphicsRegisterFlagsNone || pFlags == cudaGraphicsRegisterFlagsReadOnly ||
           pFlags == cudaGraphicsRegisterFlagsWriteDiscard;
}

// An access (none, read-only or write-discard) with any of the surface and gather hints.
bool isValidImageFlags(unsigned int pFlags)
{
    const unsigned int hints =
        cudaGraphicsRegisterFlagsSurfaceLoadStore | cudaGraphicsRegisterFlagsTextureGather;
    return isValidBufferFlags(pFlags & ~hints);
}

size_t imageBytes(const cudaArray& pArray)
{
    return pArray.width * pArray.height * pArray.elementBytes;
}

// A texture holding a copy of a render buffer, which GL can only read and write through one.
class StagingTexture
{
public:
    StagingTexture(const LmCudaHostGLFunctions& pGL, const Resource& pResource) : _gl(pGL)
    {
        _gl.createTextures(GL_TEXTURE_2D, 1, &_name);
        _gl.textureStorage2D(_name, 1, pResource.format->sizedFormat, GLsizei(pResource.array.width),
                             GLsizei(pResource.array.height));
    }
    ~StagingTexture() { _gl.deleteTextures(1, &_name); }

    StagingTexture(const StagingTexture&) = delete;
    StagingTexture& operator=(const StagingTexture&) = delete;

    GLuint name() const { return _name; }

private:
    const LmCudaHostGLFunctions& _gl;
    GLuint _name = 0;
};

void copyImageBetween(const LmCudaHostGLFunctions& pGL, const Resource& pResource, GLuint pFrom,
                      GLenum pFromTarget, GLuint pTo, GLenum pToTarget)
{
    pGL.copyImageSubData(pFrom, pFromTarget, 0, 0, 0, 0, pTo, pToTarget, 0, 0, 0, 0,
                         GLsizei(pResource.array.width), GLsizei(pResource.array.height), 1);
}

void readImage(const LmCudaHostGLFunctions& pGL, Resource& pResource)
{
    const LmCudaHost::LmCudaHostGLImageFormat& format = *pResource.format;
    cudaArray& array = pResource.array;
    LmCudaHostGLPixelTransfer transfer(pGL, LmCudaHostGLPixelTransfer::Direction::ePack);
    GLuint texture = pResource.name;
    if (pResource.target == GL_RENDERBUFFER)
    {
        StagingTexture staging(pGL, pResource);
        copyImageBetween(pGL, pResource, pResource.name, GL_RENDERBUFFER, staging.name(), GL_TEXTURE_2D);
        pGL.getTextureImage(staging.name(), 0, format.pixelFormat, format.pixelType,
                            GLsizei(imageBytes(array)), array.data.data());
        return;
    }
    pGL.getTextureImage(texture, 0, format.pixelFormat, format.pixelType, GLsizei(imageBytes(array)),
                        array.data.data());
}

void writeImage(const LmCudaHostGLFunctions& pGL, const Resource& pResource)
{
    const LmCudaHost::LmCudaHostGLImageFormat& format = *pResource.format;
    const cudaArray& array = pResource.array;
    LmCudaHostGLPixelTransfer transfer(pGL, LmCudaHostGLPixelTransfer::Direction::eUnpack);
    const GLsizei width = GLsizei(array.width);
    const GLsizei height = GLsizei(array.height);
    if (pResource.target == GL_RENDERBUFFER)
    {
        StagingTexture staging(pGL, pResource);
        pGL.textureSubImage2D(staging.name(), 0, 0, 0, width, height, format.pixelFormat, format.pixelType,
                              array.data.data());
        copyImageBetween(pGL, pResource, staging.name(), GL_TEXTURE_2D, pResource.name, GL_RENDERBUFFER);
        return;
    }
    pGL.textureSubImage2D(pResource.name, 0, 0, 0, width, height, format.pixelFormat, format.pixelType,
                          array.data.data());
}

int channelCount(const cudaChannelFormatDesc& pDesc)
{
    return (pDesc.x != 0) + (pDesc.y != 0) + (pDesc.z != 0) + (pDesc.w != 0);
}

// Sizes the array for the image as it is now; its storage is reused when the size is unchanged.
cudaError_t shapeArray(Resource& pResource, const ImageState& pState)
{
    cudaArray& array = pResource.array;
    array.desc = pState.format->channels;
    array.width = size_t(pState.width);
    array.height = size_t(pState.height);
    const cudaChannelFormatDesc& desc = array.desc;
    array.elementBytes = size_t(desc.x + desc.y + desc.z + desc.w) / 8;
    array.flags = 0;
    if ((pResource.flags & cudaGraphicsRegisterFlagsSurfaceLoadStore) != 0)
    {
        array.flags |= cudaArraySurfaceLoadStore;
    }
    if ((pResource.flags & cudaGraphicsRegisterFlagsTextureGather) != 0)
    {
        array.flags |= cudaArrayTextureGather;
    }
    try
    {
        array.data.resize(imageBytes(array));
    }
    catch (const std::bad_alloc&)
    {
        return cudaErrorMemoryAllocation;
    }
    return cudaSuccess;
}

cudaError_t mapImage(const LmCudaHostGLFunctions& pGL, Resource& pResource)
{
    ImageState state = LmCudaHost::imageState(pGL, pResource.name, pResource.target);
    // The object was deleted, or re-specified into something that cannot be shared.
    if (!state.isShareable())
    {
        return cudaErrorUnknown;
    }
    // GL copies images of at most 2^31 - 1 bytes in one call.
    const size_t bytes = size_t(state.width) * size_t(state.height) * size_t(state.format->channels.x / 8) *
                         size_t(channelCount(state.format->channels));
    if (bytes > size_t(std::numeric_limits<GLsizei>::max()))
    {
        return cudaErrorNotSupported;
    }
    pResource.format = state.format;
    if (cudaError_t failed = shapeArray(pResource, state))
    {
        return failed;
    }
    if (pResource.isWriteDiscard())
    {
        std::memset(pResource.array.data.data(), LmCudaHost::cWriteDiscardFill, pResource.array.data.size());
    }
    else
    {
        readImage(pGL, pResource);
    }
    LmCudaHost::addMappedArray(&pResource.array);
    return cudaSuccess;
}

cudaError_t reserveStorage(Resource& pResource, size_t pBytes)
{
    if (pResource.storage != nullptr && pResource.storageBytes == pBytes)
    {
        return cudaSuccess;
    }
    pResource.storage.reset();
    pResource.storageBytes = 0;
    void* storage = ::operator new(pBytes, cStorageAlignment, std::nothrow);
    if (storage == nullptr)
    {
        return cudaErrorMemoryAllocation;
    }
    pResource.storage.reset(static_cast<unsigned char*>(storage));
    pResource.storageBytes = pBytes;
    return cudaSuccess;
}

cudaError_t mapBuffer(const LmCudaHostGLFunctions& pGL, Resource& pResource)
{
    BufferState state = LmCudaHost::bufferState(pGL, pResource.name);
    // Deleted, emptied, or mapped by GL itself: nothing that CUDA could be given.
    if (state.bytes <= 0 || state.mappedByGL)
    {
        return cudaErrorUnknown;
    }
    size_t bytes = size_t(state.bytes);
    if (cudaError_t failed = reserveStorage(pResource, bytes))
    {
        return failed;
    }
    if (pResource.isWriteDiscard())
    {
        std::memset(pResource.storage.get(), LmCudaHost::cWriteDiscardFill, bytes);
    }
    else
    {
        pGL.getNamedBufferSubData(pResource.name, 0, GLsizeiptr(bytes), pResource.storage.get());
    }
    if (!LmCudaHost::LmCudaHostMemoryRegistry::get().adopt(pResource.storage.get(), bytes))
    {
        return cudaErrorUnknown;
    }
    pResource.mappedBytes = bytes;
    return cudaSuccess;
}

cudaError_t mapOne(const LmCudaHostGLFunctions& pGL, Resource& pResource)
{
    cudaError_t result =
        pResource.kind == Resource::Kind::eBuffer ? mapBuffer(pGL, pResource) : mapImage(pGL, pResource);
    pResource.mapped = result == cudaSuccess;
    return result;
}

// Takes the memory away from CUDA without writing it back.
void release(Resource& pResource)
{
    if (!pResource.mapped)
    {
        return;
    }
    if (pResource.kind == Resource::Kind::eBuffer)
    {
        LmCudaHost::LmCudaHostMemoryRegistry::get().forget(pResource.storage.get());
        pResource.mappedBytes = 0;
    }
    else
    {
        LmCudaHost::removeMappedArray(&pResource.array);
    }
    pResource.mapped = false;
}

cudaError_t writeBackBuffer(const LmCudaHostGLFunctions& pGL, const Resource& pResource)
{
    BufferState state = LmCudaHost::bufferState(pGL, pResource.name);
    if (state.bytes != GLint64(pResource.mappedBytes) || state.mappedByGL)
    {
        return cudaErrorUnknown;
    }
    const GLsizeiptr bytes = GLsizeiptr(pResource.mappedBytes);
    if (state.subDataWritable)
    {
        pGL.namedBufferSubData(pResource.name, 0, bytes, pResource.storage.get());
        return cudaSuccess;
    }
    GLuint staging = 0;
    pGL.createBuffers(1, &staging);
    pGL.namedBufferStorage(staging, bytes, pResource.storage.get(), 0);
    pGL.copyNamedBufferSubData(staging, pResource.name, 0, 0, bytes);
    pGL.deleteBuffers(1, &staging);
    return cudaSuccess;
}

cudaError_t writeBackImage(const LmCudaHostGLFunctions& pGL, const Resource& pResource)
{
    ImageState state = LmCudaHost::imageState(pGL, pResource.name, pResource.target);
    // Written back only into the image that was mapped, never into one re-specified meanwhile.
    if (!state.isShareable() || state.format != pResource.format ||
        size_t(state.width) != pResource.array.width || size_t(state.height) != pResource.array.height)
    {
        return cudaErrorUnknown;
    }
    writeImage(pGL, pResource);
    return cudaSuccess;
}

cudaError_t unmapOne(const LmCudaHostGLFunctions* pGL, Resource& pResource)
{
    cudaError_t result = cudaSuccess;
    if (!pResource.isReadOnly())
    {
        result = pResource.kind == Resource::Kind::eBuffer ? writeBackBuffer(*pGL, pResource)
                                                           : writeBackImage(*pGL, pResource);
    }
    release(pResource);
    return result;
}

bool needsWriteBack(int pCount, const cudaGraphicsResource_t* pResources)
{
    for (int i = 0; i < pCount; ++i)
    {
        if (!pResources[i]->isReadOnly())
        {
            return true;
        }
    }
    return false;
}

// The checks that map and unmap share: every handle live and listed once, each in the expected
// mapped state.
cudaError_t checkResourceList(int pCount, const cudaGraphicsResource_t* pResources, cudaStream_t pStream,
                              bool pMapped)
{
    if (pCount < 0 || (pCount > 0 && pResources == nullptr))
    {
        return cudaErrorInvalidValue;
    }
    if (pStream != nullptr)
    {
        return cudaErrorInvalidResourceHandle;
    }
    std::set<Resource*> seen;
    for (int i = 0; i < pCount; ++i)
    {
        if (!isLive(pResources[i]) || !seen.insert(pResources[i]).second)
        {
            return cudaErrorInvalidResourceHandle;
        }
    }
    for (int i = 0; i < pCount; ++i)
    {
        if (pResources[i]->mapped != pMapped)
        {
            return cudaErrorUnknown;
        }
    }
    return cudaSuccess;
}

cudaError_t addResource(Resource* pCreated, struct cudaGraphicsResource** pResource)
{
    try
    {
        liveResources().insert(pCreated);
    }
    catch (const std::bad_alloc&)
    {
        delete pCreated;
        return cudaErrorMemoryAllocation;
    }
    *pResource = pCreated;
    return cudaSuccess;
}

cudaError_t newResource(Resource::Kind pKind, unsigned int pName, unsigned int pTarget, unsigned int pFlags,
                        struct cudaGraphicsResource** pResource)
{
    Resource* created = new (std::nothrow) Resource;
    if (created == nullptr)
    {
        return cudaErrorMemoryAllocation;
    }
    created->kind = pKind;
    created->name = pName;
    created->target = pTarget;
    created->flags = pFlags;
    return addResource(created, pResource);
}

cudaError_t registerBuffer(struct cudaGraphicsResource** pResource, unsigned int pBuffer, unsigned int pFlags)
{
    if (pResource == nullptr || !isValidBufferFlags(pFlags))
    {
        return cudaErrorInvalidValue;
    }
    if (cudaError_t missing = LmCudaHost::LmCudaHostDeviceList::get().requireDevice())
    {
        return missing;
    }
    const LmCudaHostGLFunctions* gl = nullptr;
    if (cudaError_t noContext = requireContext(&gl))
    {
        return noContext;
    }
    if (pBuffer == 0 || gl->isBuffer(pBuffer) != GL_TRUE)
    {
        return cudaErrorInvalidResourceHandle;
    }
    // A buffer without storage has no memory that could be shared.
    if (LmCudaHost::bufferState(*gl, pBuffer).bytes <= 0)
    {
        return cudaErrorInvalidValue;
    }
    return newResource(Resource::Kind::eBuffer, pBuffer, 0, pFlags, pResource);
}

cudaError_t registerImage(struct cudaGraphicsResource** pResource, unsigned int pImage, unsigned int pTarget,
                          unsigned int pFlags)
{
    if (pResource == nullptr || !isValidImageFlags(pFlags))
    {
        return cudaErrorInvalidValue;
    }
    if (cudaError_t missing = LmCudaHost::LmCudaHostDeviceList::get().requireDevice())
    {
        return missing;
    }
    if (isLayeredImageTarget(pTarget))
    {
        return cudaErrorNotSupported;
    }
    if (!isImageTarget(pTarget))
    {
        return cudaErrorInvalidValue;
    }
    const LmCudaHostGLFunctions* gl = nullptr;
    if (cudaError_t noContext = requireContext(&gl))
    {
        return noContext;
    }
    ImageState state = LmCudaHost::imageState(*gl, pImage, pTarget);
    if (!state.exists)
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (!state.isShareable())
    {
        return cudaErrorInvalidValue;
    }
    return newResource(Resource::Kind::eImage, pImage, pTarget, pFlags, pResource);
}

cudaError_t unregisterResource(cudaGraphicsResource_t pResource)
{
    if (!isLive(pResource))
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (pResource->mapped)
    {
        // Only unmapping hands CUDA's work to GL: the mapping goes, its data with it.
        release(*pResource);
        ++gUnregisteredWhileMapped;
    }
    liveResources().erase(pResource);
    delete pResource;
    return cudaSuccess;
}

cudaError_t mapResources(int pCount, cudaGraphicsResource_t* pResources, cudaStream_t pStream)
{
    if (cudaError_t invalid = checkResourceList(pCount, pResources, pStream, false))
    {
        return invalid;
    }
    if (pCount == 0)
    {
        return cudaSuccess;
    }
    const LmCudaHostGLFunctions* gl = nullptr;
    if (cudaError_t noContext = requireContext(&gl))
    {
        return noContext;
    }
    for (int i = 0; i < pCount; ++i)
    {
        if (cudaError_t failed = mapOne(*gl, *pResources[i]))
        {
            // All or nothing: the resources mapped so far go back untouched.
            for (int j = 0; j < i; ++j)
            {
                release(*pResources[j]);
            }
            return failed;
        }
    }
    return cudaSuccess;
}

cudaError_t unmapResources(int pCount, cudaGraphicsResource_t* pResources, cudaStream_t pStream)
{
    if (cudaError_t invalid = checkResourceList(pCount, pResources, pStream, true))
    {
        return invalid;
    }
    const LmCudaHostGLFunctions* gl = nullptr;
    if (needsWriteBack(pCount, pResources))
    {
        if (cudaError_t noContext = requireContext(&gl))
        {
            return noContext;
        }
    }
    // Every resource is unmapped; the first one whose GL object could not take its data back
    // gives the result.
    cudaError_t result = cudaSuccess;
    for (int i = 0; i < pCount; ++i)
    {
        cudaError_t unmapped = unmapOne(gl, *pResources[i]);
        result = result == cudaSuccess ? unmapped : result;
    }
    return result;
}

cudaError_t mappedPointer(void** pDevPtr, size_t* pSize, cudaGraphicsResource_t pResource)
{
    if (!isLive(pResource))
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (pDevPtr == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    if (pResource->kind != Resource::Kind::eBuffer || !pResource->mapped)
    {
        return cudaErrorUnknown;
    }
    *pDevPtr = pResource->storage.get();
    if (pSize != nullptr)
    {
        *pSize = pResource->mappedBytes;
    }
    return cudaSuccess;
}

cudaError_t mappedArray(cudaArray_t* pArray, cudaGraphicsResource_t pResource, unsigned int pArrayIndex,
                        unsigned int pMipLevel)
{
    if (!isLive(pResource))
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (pArray == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    if (pResource->kind != Resource::Kind::eImage)
    {
        return cudaErrorUnknown;
    }
    if (pArrayIndex != 0 || pMipLevel != 0)
    {
        return cudaErrorInvalidValue;
    }
    if (!pResource->mapped)
    {
        return cudaErrorUnknown;
    }
    *pArray = &pResource->array;
    return cudaSuccess;
}

} // namespace

void cudaGraphicsResource::AlignedDelete::operator()(unsigned char* pStorage) const
{
    ::operator delete(pStorage, cStorageAlignment);
}

namespace LmCudaHost
{

size_t unregisteredWhileMappedCount()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    return gUnregisteredWhileMapped;
}

void releaseAllGraphicsResources()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    for (Resource* resource : liveResources())
    {
        release(*resource);
        delete resource;
    }
    liveResources().clear();
}

} // namespace LmCudaHost

cudaError_t cudaGraphicsGLRegisterBuffer(struct cudaGraphicsResource** resource, unsigned int buffer,
                                         unsigned int flags)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsGLRegisterBuffer"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(registerBuffer(resource, buffer, flags));
}

cudaError_t cudaGraphicsGLRegisterImage(struct cudaGraphicsResource** resource, unsigned int image,
                                        unsigned int target, unsigned int flags)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsGLRegisterImage"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(registerImage(resource, image, target, flags));
}

cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsUnregisterResource"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(unregisterResource(resource));
}

cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsMapResources"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(mapResources(count, resources, stream));
}

cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources, cudaStream_t stream)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsUnmapResources"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(unmapResources(count, resources, stream));
}

cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, size_t* size, cudaGraphicsResource_t resource)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsResourceGetMappedPointer"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(mappedPointer(devPtr, size, resource));
}

cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array, cudaGraphicsResource_t resource,
                                                  unsigned int arrayIndex, unsigned int mipLevel)
{
    if (cudaError_t failure = scheduledFailure("cudaGraphicsSubResourceGetMappedArray"))
    {
        return record(failure);
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    return record(mappedArray(array, resource, arrayIndex, mipLevel));
}
