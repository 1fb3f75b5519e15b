#pragma once
// Texture references and texture objects of the CUDA runtime. A texture<> object declared by an
// application is known to the runtime for its lifetime, so it can be bound to an array and sampled
// by host kernels; a texture object is made on an array and sampled through its handle.

#include <LmCudaHostExport.h>
#include <driver_types.h>
#include <vector_types.h>

#include <type_traits>

enum cudaTextureAddressMode
{
    cudaAddressModeWrap = 0,
    cudaAddressModeClamp = 1,
    cudaAddressModeMirror = 2,
    cudaAddressModeBorder = 3
};

enum cudaTextureFilterMode
{
    cudaFilterModePoint = 0,
    cudaFilterModeLinear = 1
};

enum cudaTextureReadMode
{
    cudaReadModeElementType = 0,
    cudaReadModeNormalizedFloat = 1
};

typedef unsigned long long cudaTextureObject_t;

// How a texture object samples its resource. Without mipmaps only the address modes, filtering,
// read mode, border colour and coordinate normalisation take effect.
struct cudaTextureDesc
{
    enum cudaTextureAddressMode addressMode[3];
    enum cudaTextureFilterMode filterMode;
    enum cudaTextureReadMode readMode;
    int sRGB;
    float borderColor[4];
    int normalizedCoords;
    unsigned int maxAnisotropy;
    enum cudaTextureFilterMode mipmapFilterMode;
    float mipmapLevelBias;
    float minMipmapLevelClamp;
    float maxMipmapLevelClamp;
    int disableTrilinearOptimization;
    int seamlessCubemap;
};

struct textureReference
{
    int normalized;
    enum cudaTextureFilterMode filterMode;
    enum cudaTextureAddressMode addressMode[3];
    struct cudaChannelFormatDesc channelDesc;
};

namespace LmCudaHost
{
// Texture symbols known to the runtime; texture<> objects enter and leave by themselves.
LMCUDAHOST_EXPORT void registerTextureSymbol(const textureReference* pReference);
LMCUDAHOST_EXPORT void unregisterTextureSymbol(const textureReference* pReference);

// Reads a bound one-dimensional float4 texture at coordinate pX with the reference's current
// normalisation, filtering and address mode of dimension 0. Unbound or non-float4 textures fail
// and leave *pResult untouched.
LMCUDAHOST_EXPORT cudaError_t sampleTexture1D(const textureReference* pReference, float pX, float4* pResult);

// One fetch of a texture object: each channel as a float (filtered, normalised by the read mode)
// and as the integer that element-type reads of integer formats return.
struct LmTexel
{
    float value[4];
    unsigned int bits[4];
};

// Samples a texture object at (pX, pY) as the device would. An unknown or destroyed object, or
// one whose array is gone, reads zero.
LMCUDAHOST_EXPORT void fetchTexture2D(cudaTextureObject_t pTexture, float pX, float pY, LmTexel* pTexel);

template <class S> inline S texelChannel(const LmTexel& pTexel, int pChannel)
{
    if constexpr (std::is_floating_point<S>::value)
    {
        return S(pTexel.value[pChannel]);
    }
    else
    {
        return S(pTexel.bits[pChannel]);
    }
}

// The scalar or vector type a fetch returns, assembled from its channels.
template <class T> struct LmTexelResult;

#define LM_CUDAHOST_TEXEL_RESULTS(S, V)                                                                      \
    template <> struct LmTexelResult<S>                                                                      \
    {                                                                                                        \
        static S make(const LmTexel& pTexel) { return texelChannel<S>(pTexel, 0); }                          \
    };                                                                                                       \
    template <> struct LmTexelResult<V##1>                                                                   \
    {                                                                                                        \
        static V##1 make(const LmTexel& pTexel) { return V##1 {texelChannel<S>(pTexel, 0)}; }                \
    };                                                                                                       \
    template <> struct LmTexelResult<V##2>                                                                   \
    {                                                                                                        \
        static V##2 make(const LmTexel& pTexel)                                                              \
        {                                                                                                    \
            return V##2 {texelChannel<S>(pTexel, 0), texelChannel<S>(pTexel, 1)};                            \
        }                                                                                                    \
    };                                                                                                       \
    template <> struct LmTexelResult<V##4>                                                                   \
    {                                                                                                        \
        static V##4 make(const LmTexel& pTexel)                                                              \
        {                                                                                                    \
            return V##4 {texelChannel<S>(pTexel, 0), texelChannel<S>(pTexel, 1), texelChannel<S>(pTexel, 2), \
                         texelChannel<S>(pTexel, 3)};                                                        \
        }                                                                                                    \
    };

LM_CUDAHOST_TEXEL_RESULTS(signed char, char)
LM_CUDAHOST_TEXEL_RESULTS(unsigned char, uchar)
LM_CUDAHOST_TEXEL_RESULTS(short, short)
LM_CUDAHOST_TEXEL_RESULTS(unsigned short, ushort)
LM_CUDAHOST_TEXEL_RESULTS(int, int)
LM_CUDAHOST_TEXEL_RESULTS(unsigned int, uint)
LM_CUDAHOST_TEXEL_RESULTS(float, float)
#undef LM_CUDAHOST_TEXEL_RESULTS

template <> struct LmTexelResult<char>
{
    static char make(const LmTexel& pTexel) { return char(pTexel.bits[0]); }
};
} // namespace LmCudaHost

template <class T, int dim = 1, enum cudaTextureReadMode mode = cudaReadModeElementType>
struct texture : public textureReference
{
    explicit texture(int pNormalized = 0, enum cudaTextureFilterMode pFilterMode = cudaFilterModePoint,
                     enum cudaTextureAddressMode pAddressMode = cudaAddressModeClamp)
        : textureReference{pNormalized,
                           pFilterMode,
                           {pAddressMode, pAddressMode, pAddressMode},
                           {0, 0, 0, 0, cudaChannelFormatKindNone}}
    {
        LmCudaHost::registerTextureSymbol(this);
    }

    ~texture() { LmCudaHost::unregisterTextureSymbol(this); }

    texture(const texture&) = delete;
    texture& operator=(const texture&) = delete;
};

// Host counterpart of the device fetch: one float4 texel, filtered as the reference says.
// A failed fetch yields (0, 0, 0, 0) and leaves its error pending for cudaGetLastError.
template <class T> T tex1D(const texture<T, 1, cudaReadModeElementType>& pTexture, float pX)
{
    static_assert(std::is_same<T, float4>::value, "the host emulation samples float4 textures only");
    float4 result = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    LmCudaHost::sampleTexture1D(&pTexture, pX, &result);
    return result;
}

// Host counterparts of the device's texture object fetches at texel coordinates (x, y), or at
// normalised ones when the object was made with normalizedCoords.
template <class T> inline T tex2D(cudaTextureObject_t texObject, float x, float y)
{
    LmCudaHost::LmTexel texel{};
    LmCudaHost::fetchTexture2D(texObject, x, y, &texel);
    return LmCudaHost::LmTexelResult<T>::make(texel);
}

template <class T> inline void tex2D(T* retVal, cudaTextureObject_t texObject, float x, float y)
{
    *retVal = tex2D<T>(texObject, x, y);
}
