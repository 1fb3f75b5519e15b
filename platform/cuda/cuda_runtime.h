#pragma once
// The CUDA runtime interface of the host emulation, with the C++ conveniences of the runtime.

#include <cuda_runtime_api.h>

template <class T> struct cudaChannelFormatDesc cudaCreateChannelDesc();

template <> inline struct cudaChannelFormatDesc cudaCreateChannelDesc<float4>()
{
    return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
}

template <>
inline struct cudaChannelFormatDesc cudaCreateChannelDesc<float>()
{
    return cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
}

template <>
inline struct cudaChannelFormatDesc cudaCreateChannelDesc<uchar4>()
{
    return cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsigned);
}

template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaBindTextureToArray(const struct texture<T, dim, readMode>& tex,
                                          cudaArray_const_t array, const struct cudaChannelFormatDesc& desc)
{
    return cudaBindTextureToArray(&tex, array, &desc);
}

template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaBindTextureToArray(const struct texture<T, dim, readMode>& tex,
                                          cudaArray_const_t array)
{
    struct cudaChannelFormatDesc desc;
    cudaError_t error = cudaArrayGetInfo(&desc, nullptr, nullptr, const_cast<cudaArray_t>(array));
    return error == cudaSuccess ? cudaBindTextureToArray(&tex, array, &desc) : error;
}

template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaUnbindTexture(const struct texture<T, dim, readMode>& tex)
{
    return cudaUnbindTexture(&tex);
}
