#pragma once
// The CUDA runtime interface of the host emulation, with the C++ conveniences of the runtime.

#include <cuda_runtime_api.h>

template <class T> struct cudaChannelFormatDesc cudaCreateChannelDesc();

// The channel format of each scalar and vector type, as the runtime declares them.
#define LM_CUDAHOST_CHANNEL_DESC(T, X, Y, Z, W, KIND)                                                        \
    template <> inline struct cudaChannelFormatDesc cudaCreateChannelDesc<T>()                               \
    {                                                                                                        \
        return cudaCreateChannelDesc(X, Y, Z, W, KIND);                                                      \
    }
#define LM_CUDAHOST_CHANNEL_DESCS(S, V, BITS, KIND)                                                          \
    LM_CUDAHOST_CHANNEL_DESC(S, BITS, 0, 0, 0, KIND)                                                         \
    LM_CUDAHOST_CHANNEL_DESC(V##1, BITS, 0, 0, 0, KIND)                                                      \
    LM_CUDAHOST_CHANNEL_DESC(V##2, BITS, BITS, 0, 0, KIND)                                                   \
    LM_CUDAHOST_CHANNEL_DESC(V##4, BITS, BITS, BITS, BITS, KIND)

LM_CUDAHOST_CHANNEL_DESC(char, 8, 0, 0, 0, cudaChannelFormatKindSigned)
LM_CUDAHOST_CHANNEL_DESCS(signed char, char, 8, cudaChannelFormatKindSigned)
LM_CUDAHOST_CHANNEL_DESCS(unsigned char, uchar, 8, cudaChannelFormatKindUnsigned)
LM_CUDAHOST_CHANNEL_DESCS(short, short, 16, cudaChannelFormatKindSigned)
LM_CUDAHOST_CHANNEL_DESCS(unsigned short, ushort, 16, cudaChannelFormatKindUnsigned)
LM_CUDAHOST_CHANNEL_DESCS(int, int, 32, cudaChannelFormatKindSigned)
LM_CUDAHOST_CHANNEL_DESCS(unsigned int, uint, 32, cudaChannelFormatKindUnsigned)
LM_CUDAHOST_CHANNEL_DESCS(float, float, 32, cudaChannelFormatKindFloat)
#undef LM_CUDAHOST_CHANNEL_DESCS
#undef LM_CUDAHOST_CHANNEL_DESC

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
