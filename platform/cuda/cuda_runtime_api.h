#pragma once
// Calls of the CUDA runtime, carried out on the host: device memory is tracked host memory,
// events read a monotonic clock and arrays keep their data in host memory.

#include <LmCudaHostExport.h>
#include <driver_types.h>
#include <surface_types.h>
#include <texture_types.h>
#include <vector_types.h>

#include <cstddef>

extern "C"
{

    // Errors
    LMCUDAHOST_EXPORT const char* cudaGetErrorString(cudaError_t error);
    LMCUDAHOST_EXPORT const char* cudaGetErrorName(cudaError_t error);
    // Returns the error of the calling thread's last failed call and clears it; a sticky fault of
    // the device is returned instead and stays.
    LMCUDAHOST_EXPORT cudaError_t cudaGetLastError(void);
    // Returns what cudaGetLastError would, and clears nothing.
    LMCUDAHOST_EXPORT cudaError_t cudaPeekAtLastError(void);

    // Devices
    LMCUDAHOST_EXPORT cudaError_t cudaGetDeviceCount(int* count);
    LMCUDAHOST_EXPORT cudaError_t cudaGetDeviceProperties(struct cudaDeviceProp* prop, int device);
    LMCUDAHOST_EXPORT cudaError_t cudaSetDevice(int device);
    LMCUDAHOST_EXPORT cudaError_t cudaGetDevice(int* device);

    // Device state
    LMCUDAHOST_EXPORT cudaError_t cudaDeviceSynchronize(void);
    // Releases every allocation, array and event of the process, clears a sticky fault and the
    // calling thread's pending error.
    LMCUDAHOST_EXPORT cudaError_t cudaDeviceReset(void);

    // Events
    LMCUDAHOST_EXPORT cudaError_t cudaEventCreate(cudaEvent_t* event);
    LMCUDAHOST_EXPORT cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
    LMCUDAHOST_EXPORT cudaError_t cudaEventQuery(cudaEvent_t event);
    LMCUDAHOST_EXPORT cudaError_t cudaEventSynchronize(cudaEvent_t event);
    LMCUDAHOST_EXPORT cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
    LMCUDAHOST_EXPORT cudaError_t cudaEventDestroy(cudaEvent_t event);

    // Memory
    LMCUDAHOST_EXPORT cudaError_t cudaMalloc(void** devPtr, size_t size);
    LMCUDAHOST_EXPORT cudaError_t cudaFree(void* devPtr);
    LMCUDAHOST_EXPORT cudaError_t cudaMemset(void* devPtr, int value, size_t count);
    LMCUDAHOST_EXPORT cudaError_t cudaMemcpy(void* dst, const void* src, size_t count,
                                             enum cudaMemcpyKind kind);

    // Arrays and textures
    LMCUDAHOST_EXPORT struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w,
                                                                         enum cudaChannelFormatKind f);
    LMCUDAHOST_EXPORT cudaError_t cudaMallocArray(cudaArray_t* array,
                                                  const struct cudaChannelFormatDesc* desc, size_t width,
                                                  size_t height = 0, unsigned int flags = 0);
    LMCUDAHOST_EXPORT cudaError_t cudaFreeArray(cudaArray_t array);
    LMCUDAHOST_EXPORT cudaError_t cudaArrayGetInfo(struct cudaChannelFormatDesc* desc,
                                                   struct cudaExtent* extent, unsigned int* flags,
                                                   cudaArray_t array);
    LMCUDAHOST_EXPORT cudaError_t cudaMemcpyToArray(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                    const void* src, size_t count, enum cudaMemcpyKind kind);
    LMCUDAHOST_EXPORT cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, size_t wOffset,
                                                      size_t hOffset, size_t count, enum cudaMemcpyKind kind);
    LMCUDAHOST_EXPORT cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                      const void* src, size_t spitch, size_t width,
                                                      size_t height, enum cudaMemcpyKind kind);
    LMCUDAHOST_EXPORT cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src,
                                                        size_t wOffset, size_t hOffset, size_t width,
                                                        size_t height, enum cudaMemcpyKind kind);
    LMCUDAHOST_EXPORT cudaError_t cudaGetTextureReference(const struct textureReference** texref,
                                                          const void* symbol);
    LMCUDAHOST_EXPORT cudaError_t cudaBindTextureToArray(const struct textureReference* texref,
                                                         cudaArray_const_t array,
                                                         const struct cudaChannelFormatDesc* desc);
    LMCUDAHOST_EXPORT cudaError_t cudaUnbindTexture(const struct textureReference* texref);

    // Texture and surface objects
    LMCUDAHOST_EXPORT cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject,
                                                          const struct cudaResourceDesc* pResDesc,
                                                          const struct cudaTextureDesc* pTexDesc,
                                                          const struct cudaResourceViewDesc* pResViewDesc);
    LMCUDAHOST_EXPORT cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);
    LMCUDAHOST_EXPORT cudaError_t cudaGetTextureObjectResourceDesc(struct cudaResourceDesc* pResDesc,
                                                                   cudaTextureObject_t texObject);
    LMCUDAHOST_EXPORT cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject,
                                                          const struct cudaResourceDesc* pResDesc);
    LMCUDAHOST_EXPORT cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject);
    LMCUDAHOST_EXPORT cudaError_t cudaGetSurfaceObjectResourceDesc(struct cudaResourceDesc* pResDesc,
                                                                   cudaSurfaceObject_t surfObject);

} // extern "C"
