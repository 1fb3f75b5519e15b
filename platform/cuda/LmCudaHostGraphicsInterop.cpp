// Sharing of OpenGL objects. The host emulation does not share OpenGL objects yet: every call
// fails with cudaErrorNotSupported, whose text says the operation is not available.

#include "LmCudaHostErrors.h"

#include <cuda_gl_interop.h>

using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

cudaError_t unavailable(const char* pFunction)
{
    if (cudaError_t failure = scheduledFailure(pFunction))
    {
        return record(failure);
    }
    return record(cudaErrorNotSupported);
}

} // namespace

cudaError_t cudaGraphicsGLRegisterBuffer(struct cudaGraphicsResource** /*resource*/, unsigned int /*buffer*/,
                                         unsigned int /*flags*/)
{
    return unavailable("cudaGraphicsGLRegisterBuffer");
}

cudaError_t cudaGraphicsGLRegisterImage(struct cudaGraphicsResource** /*resource*/, unsigned int /*image*/,
                                        unsigned int /*target*/, unsigned int /*flags*/)
{
    return unavailable("cudaGraphicsGLRegisterImage");
}

cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t /*resource*/)
{
    return unavailable("cudaGraphicsUnregisterResource");
}

cudaError_t cudaGraphicsMapResources(int /*count*/, cudaGraphicsResource_t* /*resources*/,
                                     cudaStream_t /*stream*/)
{
    return unavailable("cudaGraphicsMapResources");
}

cudaError_t cudaGraphicsUnmapResources(int /*count*/, cudaGraphicsResource_t* /*resources*/,
                                       cudaStream_t /*stream*/)
{
    return unavailable("cudaGraphicsUnmapResources");
}

cudaError_t cudaGraphicsResourceGetMappedPointer(void** /*devPtr*/, size_t* /*size*/,
                                                 cudaGraphicsResource_t /*resource*/)
{
    return unavailable("cudaGraphicsResourceGetMappedPointer");
}

cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* /*array*/, cudaGraphicsResource_t /*resource*/,
                                                  unsigned int /*arrayIndex*/, unsigned int /*mipLevel*/)
{
    return unavailable("cudaGraphicsSubResourceGetMappedArray");
}
