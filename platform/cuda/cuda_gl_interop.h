#pragma once
// Sharing of OpenGL buffers and images with the CUDA runtime. GL names and targets are passed as
// the unsigned integers GLuint and GLenum are, so this header does not pull in an OpenGL header.

#include <cuda_runtime_api.h>

extern "C"
{

    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsGLRegisterBuffer(struct cudaGraphicsResource** resource,
                                                               unsigned int buffer, unsigned int flags);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsGLRegisterImage(struct cudaGraphicsResource** resource,
                                                              unsigned int image, unsigned int target,
                                                              unsigned int flags);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources,
                                                           cudaStream_t stream = 0);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources,
                                                             cudaStream_t stream = 0);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, size_t* size,
                                                                       cudaGraphicsResource_t resource);
    LMCUDAHOST_EXPORT cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array,
                                                                        cudaGraphicsResource_t resource,
                                                                        unsigned int arrayIndex,
                                                                        unsigned int mipLevel);

} // extern "C"
