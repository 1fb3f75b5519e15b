#pragma once
// Texture references of the CUDA runtime. A texture<> object declared by an application is known
// to the runtime for its lifetime, so it can be bound to an array and sampled by host kernels.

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
// and leave *pResult untouched; like a fetch on the device, a failure leaves no pending error.
LMCUDAHOST_EXPORT cudaError_t sampleTexture1D(const textureReference* pReference, float pX, float4* pResult);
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
// A failed fetch yields (0, 0, 0, 0) and, as on the device, sets no error.
template <class T> T tex1D(const texture<T, 1, cudaReadModeElementType>& pTexture, float pX)
{
    static_assert(std::is_same<T, float4>::value, "the host emulation samples float4 textures only");
    float4 result = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    LmCudaHost::sampleTexture1D(&pTexture, pX, &result);
    return result;
}
