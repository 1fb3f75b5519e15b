// Texture references of the runtime: lookup by symbol, binding to arrays, and host sampling.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostTextureAddressing.h"
#include "Implementation/LmCudaHostTextureRegistry.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using LmCudaHost::LmCudaHostTextureRegistry;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

bool sameFormat(const cudaChannelFormatDesc& pA, const cudaChannelFormatDesc& pB)
{
    return pA.x == pB.x && pA.y == pB.y && pA.z == pB.z && pA.w == pB.w && pA.f == pB.f;
}

bool isFloat4(const cudaChannelFormatDesc& pDesc)
{
    return sameFormat(pDesc, cudaChannelFormatDesc{32, 32, 32, 32, cudaChannelFormatKindFloat});
}

float4 texel(const cudaArray& pArray, long long pIndex)
{
    float4 value = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (pIndex >= 0)
    {
        std::memcpy(&value, pArray.data.data() + size_t(pIndex) * sizeof(float4), sizeof(float4));
    }
    return value;
}

float4 sample(const textureReference& pReference, const cudaArray& pArray, float pX)
{
    const long long width = (long long)pArray.width;
    const bool normalized = pReference.normalized != 0;
    const cudaTextureAddressMode mode = pReference.addressMode[0];
    // Texel coordinates: texel i covers [i, i + 1) and its centre is at i + 0.5.
    float x = normalized ? pX * float(width) : pX;
    // Bounded so that the texel index fits an integer: clamped and border reads are the same beyond
    // the bound, and at that float precision no wrapped position is meaningful anyway.
    const float cCoordinateLimit = 1073741824.0f; // 2^30
    x = std::isnan(x) ? 0.0f : std::min(std::max(x, -cCoordinateLimit), cCoordinateLimit);
    if (pReference.filterMode == cudaFilterModePoint)
    {
        return texel(pArray, LmCudaHost::addressTexel((long long)std::floor(x), width, mode, normalized));
    }
    // Linear filtering between the two texel centres around x, with exact float weights.
    float below = x - 0.5f;
    float first = std::floor(below);
    float weight = below - first;
    float4 a = texel(pArray, LmCudaHost::addressTexel((long long)first, width, mode, normalized));
    float4 b = texel(pArray, LmCudaHost::addressTexel((long long)first + 1, width, mode, normalized));
    return make_float4(a.x + weight * (b.x - a.x), a.y + weight * (b.y - a.y), a.z + weight * (b.z - a.z),
                       a.w + weight * (b.w - a.w));
}

} // namespace

namespace LmCudaHost
{

void registerTextureSymbol(const textureReference* pReference)
{
    LmCudaHostTextureRegistry::get().add(pReference);
}

void unregisterTextureSymbol(const textureReference* pReference)
{
    LmCudaHostTextureRegistry::get().remove(pReference);
}

// A fetch in device code has no error state: a failure here is returned and nothing is left pending.
cudaError_t sampleTexture1D(const textureReference* pReference, float pX, float4* pResult)
{
    if (pResult == nullptr)
    {
        return LmCudaHostTextureRegistry::get().isKnown(pReference) ? cudaErrorInvalidValue
                                                                    : cudaErrorInvalidTexture;
    }
    return LmCudaHostTextureRegistry::get().readBoundArray(pReference,
                                                           [&](const cudaArray& pArray)
                                                           {
                                                               if (!isFloat4(pArray.desc))
                                                               {
                                                                   return cudaErrorInvalidChannelDescriptor;
                                                               }
                                                               *pResult = sample(*pReference, pArray, pX);
                                                               return cudaSuccess;
                                                           });
}

} // namespace LmCudaHost

cudaError_t cudaGetTextureReference(const struct textureReference** texref, const void* symbol)
{
    if (cudaError_t failure = scheduledFailure("cudaGetTextureReference"))
    {
        return record(failure);
    }
    if (texref == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    const textureReference* reference = static_cast<const textureReference*>(symbol);
    if (!LmCudaHostTextureRegistry::get().isKnown(reference))
    {
        return record(cudaErrorInvalidSymbol);
    }
    *texref = reference;
    return cudaSuccess;
}

cudaError_t cudaBindTextureToArray(const struct textureReference* texref, cudaArray_const_t array,
                                   const struct cudaChannelFormatDesc* desc)
{
    if (cudaError_t failure = scheduledFailure("cudaBindTextureToArray"))
    {
        return record(failure);
    }
    LmCudaHostTextureRegistry& registry = LmCudaHostTextureRegistry::get();
    if (!registry.isKnown(texref))
    {
        return record(cudaErrorInvalidTexture);
    }
    if (desc == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    LmCudaHost::LmCudaHostArrayAccess access(array);
    if (access.get() == nullptr)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (!sameFormat(*desc, access.get()->desc))
    {
        return record(cudaErrorInvalidChannelDescriptor);
    }
    // The reference records the format it reads, as the runtime does on binding. Texture
    // references are objects of the application that the runtime updates in place.
    const_cast<textureReference*>(texref)->channelDesc = *desc;
    registry.bind(texref, array);
    return cudaSuccess;
}

cudaError_t cudaUnbindTexture(const struct textureReference* texref)
{
    if (cudaError_t failure = scheduledFailure("cudaUnbindTexture"))
    {
        return record(failure);
    }
    LmCudaHostTextureRegistry& registry = LmCudaHostTextureRegistry::get();
    if (!registry.isKnown(texref))
    {
        return record(cudaErrorInvalidTexture);
    }
    registry.unbind(texref);
    return cudaSuccess;
}
