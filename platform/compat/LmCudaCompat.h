#pragma once
// The calls of the CUDA runtime that the library makes and that CUDA 12 removed or deprecated:
// texture references (texture<>, cudaGetTextureReference, cudaBindTextureToArray, cudaUnbindTexture)
// and copies into an array at a byte offset (cudaMemcpyToArray). Where the runtime has them (the host
// runtime of the stand-in build) they are its own. Against a CUDA 12 or later toolkit they are built
// here on their replacements, under the same names:
// - a texture reference is a record of its sampling modes; binding it makes a texture object on the
//   array with those modes, kept in its textureObject member, which kernels take as a parameter and
//   read with tex1D<T>(reference.textureObject, x); binding again replaces the object;
// - cudaMemcpyToArray is routed to cudaMemcpy2DToArray, one row at a time.
// The clock rate and compute mode of a device, fields of cudaDeviceProp until CUDA 13 removed them,
// are read through lmDeviceClockRate and lmDeviceComputeMode in every build.

#include <cuda_runtime.h>

// The clock rate in kHz and the compute mode (a cudaComputeMode) of device pDevice, whose properties
// are pProperties; 0 when the runtime cannot tell.
inline int lmDeviceClockRate(int pDevice, const cudaDeviceProp& pProperties)
{
#if defined(CUDART_VERSION) && CUDART_VERSION >= 13000
    (void)pProperties;
    int kiloHertz = 0;
    return cudaDeviceGetAttribute(&kiloHertz, cudaDevAttrClockRate, pDevice) == cudaSuccess ? kiloHertz : 0;
#else
    (void)pDevice;
    return pProperties.clockRate;
#endif
}

inline int lmDeviceComputeMode(int pDevice, const cudaDeviceProp& pProperties)
{
#if defined(CUDART_VERSION) && CUDART_VERSION >= 13000
    (void)pProperties;
    int mode = 0;
    return cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, pDevice) == cudaSuccess ? mode : 0;
#else
    (void)pDevice;
    return pProperties.computeMode;
#endif
}

#if defined(CUDART_VERSION) && CUDART_VERSION >= 12000

#include <algorithm>
#include <cstddef>

struct textureReference
{
    int normalized;
    enum cudaTextureFilterMode filterMode;
    enum cudaTextureAddressMode addressMode[3];
    struct cudaChannelFormatDesc channelDesc;
    enum cudaTextureReadMode readMode;
    // The texture object of the last binding; 0 while unbound.
    cudaTextureObject_t textureObject;
};

template <class T, int dim = 1, enum cudaTextureReadMode mode = cudaReadModeElementType>
struct texture : public textureReference
{
    explicit texture(int pNormalized = 0, enum cudaTextureFilterMode pFilterMode = cudaFilterModePoint,
                     enum cudaTextureAddressMode pAddressMode = cudaAddressModeClamp)
        : textureReference{pNormalized,
                           pFilterMode,
                           {pAddressMode, pAddressMode, pAddressMode},
                           {0, 0, 0, 0, cudaChannelFormatKindNone},
                           mode,
                           0}
    {
    }

    ~texture()
    {
        if (textureObject != 0)
        {
            cudaDestroyTextureObject(textureObject);
        }
    }

    texture(const texture&) = delete;
    texture& operator=(const texture&) = delete;
};

// The symbol of a texture reference is the reference itself.
inline cudaError_t cudaGetTextureReference(const textureReference** texref, const void* symbol)
{
    if (texref == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    if (symbol == nullptr)
    {
        return cudaErrorInvalidSymbol;
    }
    *texref = static_cast<const textureReference*>(symbol);
    return cudaSuccess;
}

inline cudaError_t cudaBindTextureToArray(const textureReference* texref, cudaArray_const_t array,
                                          const cudaChannelFormatDesc* desc)
{
    if (texref == nullptr)
    {
        return cudaErrorInvalidTexture;
    }
    if (desc == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = const_cast<cudaArray_t>(array);
    cudaTextureDesc sampling{};
    std::copy(texref->addressMode, texref->addressMode + 3, sampling.addressMode);
    sampling.filterMode = texref->filterMode;
    sampling.readMode = texref->readMode;
    sampling.normalizedCoords = texref->normalized;
    cudaTextureObject_t object = 0;
    if (cudaError_t error = cudaCreateTextureObject(&object, &resource, &sampling, nullptr))
    {
        return error;
    }
    // The runtime updated texture references in place; so does this binding.
    textureReference* reference = const_cast<textureReference*>(texref);
    if (reference->textureObject != 0)
    {
        cudaDestroyTextureObject(reference->textureObject);
    }
    reference->textureObject = object;
    reference->channelDesc = *desc;
    return cudaSuccess;
}

template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaBindTextureToArray(const struct texture<T, dim, readMode>& tex,
                                          cudaArray_const_t array, const struct cudaChannelFormatDesc& desc)
{
    return cudaBindTextureToArray(&tex, array, &desc);
}

// With the array's own format.
template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaBindTextureToArray(const struct texture<T, dim, readMode>& tex,
                                          cudaArray_const_t array)
{
    cudaChannelFormatDesc desc{};
    cudaError_t error = cudaArrayGetInfo(&desc, nullptr, nullptr, const_cast<cudaArray_t>(array));
    return error == cudaSuccess ? cudaBindTextureToArray(&tex, array, &desc) : error;
}

inline cudaError_t cudaUnbindTexture(const textureReference* texref)
{
    if (texref == nullptr)
    {
        return cudaErrorInvalidTexture;
    }
    textureReference* reference = const_cast<textureReference*>(texref);
    const cudaTextureObject_t object = reference->textureObject;
    reference->textureObject = 0;
    return object != 0 ? cudaDestroyTextureObject(object) : cudaSuccess;
}

// pCount bytes from byte pWOffset of row pHOffset on, continuing on the next rows as the deprecated
// call does.
inline cudaError_t lmCudaMemcpyToArrayByRows(cudaArray_t pDst, size_t pWOffset, size_t pHOffset,
                                             const void* pSrc, size_t pCount, enum cudaMemcpyKind pKind)
{
    cudaChannelFormatDesc desc{};
    cudaExtent extent{};
    unsigned int flags = 0;
    if (cudaError_t error = cudaArrayGetInfo(&desc, &extent, &flags, pDst))
    {
        return error;
    }
    const size_t rowBytes = extent.width * size_t((desc.x + desc.y + desc.z + desc.w) / 8);
    const unsigned char* bytes = static_cast<const unsigned char*>(pSrc);
    size_t column = pWOffset;
    size_t row = pHOffset;
    while (pCount > 0)
    {
        if (column >= rowBytes)
        {
            return cudaErrorInvalidValue;
        }
        const size_t chunk = std::min(pCount, rowBytes - column);
        if (cudaError_t error = cudaMemcpy2DToArray(pDst, column, row, bytes, chunk, chunk, 1, pKind))
        {
            return error;
        }
        bytes += chunk;
        pCount -= chunk;
        column = 0;
        ++row;
    }
    return cudaSuccess;
}
#define cudaMemcpyToArray lmCudaMemcpyToArrayByRows

template <class T, int dim, enum cudaTextureReadMode readMode>
inline cudaError_t cudaUnbindTexture(const struct texture<T, dim, readMode>& tex)
{
    return cudaUnbindTexture(&tex);
}

#endif
