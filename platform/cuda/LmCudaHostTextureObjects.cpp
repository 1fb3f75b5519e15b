// Texture objects of the runtime on arrays, and the host counterpart of the device's fetch:
// point or linear filtering, the four address modes, normalised or texel coordinates, and
// element-type or normalised-float reads of every array format.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostObjectRegistry.h"
#include "Implementation/LmCudaHostTextureAddressing.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using LmCudaHost::LmCudaHostObject;
using LmCudaHost::LmCudaHostObjectRegistry;
using LmCudaHost::LmTexel;
using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

float halfToFloat(std::uint16_t pHalf)
{
    const std::uint32_t sign = std::uint32_t(pHalf & 0x8000u) << 16;
    const int exponent = (pHalf >> 10) & 0x1F;
    const std::uint32_t mantissa = pHalf & 0x3FFu;
    float magnitude = 0.0f;
    if (exponent == 0)
    {
        magnitude = std::ldexp(float(mantissa), -24); // subnormal
    }
    else if (exponent == 31)
    {
        magnitude = mantissa == 0 ? INFINITY : NAN;
    }
    else
    {
        magnitude = std::ldexp(float(mantissa | 0x400u), exponent - 25);
    }
    return sign != 0 ? -magnitude : magnitude;
}

template <class T> T load(const unsigned char* pData)
{
    T value;
    std::memcpy(&value, pData, sizeof(T));
    return value;
}

// One channel of pBits bits at pData, as the fetch returns it.
void decodeChannel(const unsigned char* pData, int pBits, cudaChannelFormatKind pKind, bool pNormalized,
                   float* pValue, unsigned int* pInteger)
{
    if (pKind == cudaChannelFormatKindFloat)
    {
        *pValue = pBits == 16 ? halfToFloat(load<std::uint16_t>(pData)) : load<float>(pData);
        *pInteger = unsigned(int(*pValue));
        return;
    }
    if (pKind == cudaChannelFormatKindUnsigned)
    {
        std::uint32_t value = pBits == 8    ? load<std::uint8_t>(pData)
                              : pBits == 16 ? load<std::uint16_t>(pData)
                                            : load<std::uint32_t>(pData);
        *pInteger = value;
        *pValue = pNormalized ? float(value) / float((1u << pBits) - 1u) : float(value);
        return;
    }
    std::int32_t value = pBits == 8    ? load<std::int8_t>(pData)
                         : pBits == 16 ? load<std::int16_t>(pData)
                                       : load<std::int32_t>(pData);
    *pInteger = unsigned(value);
    *pValue = pNormalized ? std::max(float(value) / float((1 << (pBits - 1)) - 1), -1.0f) : float(value);
}

class Sampler
{
public:
    Sampler(const cudaArray& pArray, const cudaTextureDesc& pDesc)
        : _array(pArray), _desc(pDesc), _width((long long)pArray.width),
          _height(pArray.height == 0 ? 1 : (long long)pArray.height),
          _normalizedRead(pDesc.readMode == cudaReadModeNormalizedFloat),
          _normalizedCoords(pDesc.normalizedCoords != 0)
    {
    }

    LmTexel fetch(float pX, float pY) const
    {
        float x = texelCoordinate(pX, _width);
        float y = texelCoordinate(pY, _height);
        if (_desc.filterMode == cudaFilterModePoint)
        {
            return texel((long long)std::floor(x), (long long)std::floor(y));
        }
        // Bilinear filtering between the four texel centres around (x, y), with exact float weights.
        const float belowX = x - 0.5f;
        const float belowY = y - 0.5f;
        const float firstX = std::floor(belowX);
        const float firstY = std::floor(belowY);
        const float a = belowX - firstX;
        const float b = belowY - firstY;
        const long long i = (long long)firstX;
        const long long j = (long long)firstY;
        const LmTexel t00 = texel(i, j);
        const LmTexel t10 = texel(i + 1, j);
        const LmTexel t01 = texel(i, j + 1);
        const LmTexel t11 = texel(i + 1, j + 1);
        LmTexel result{};
        for (int c = 0; c < 4; ++c)
        {
            const float top = t00.value[c] + a * (t10.value[c] - t00.value[c]);
            const float bottom = t01.value[c] + a * (t11.value[c] - t01.value[c]);
            result.value[c] = top + b * (bottom - top);
            result.bits[c] = unsigned(int(result.value[c]));
        }
        return result;
    }

private:
    float texelCoordinate(float pCoordinate, long long pSize) const
    {
        float coordinate = _normalizedCoords ? pCoordinate * float(pSize) : pCoordinate;
        // Bounded so that the texel index fits an integer: clamped and border reads are the same
        // beyond the bound, and at that float precision no wrapped position is meaningful anyway.
        const float cCoordinateLimit = 1073741824.0f; // 2^30
        return std::isnan(coordinate) ? 0.0f
                                      : std::min(std::max(coordinate, -cCoordinateLimit), cCoordinateLimit);
    }

    LmTexel texel(long long pX, long long pY) const
    {
        const long long x = LmCudaHost::addressTexel(pX, _width, _desc.addressMode[0], _normalizedCoords);
        const long long y = LmCudaHost::addressTexel(pY, _height, _desc.addressMode[1], _normalizedCoords);
        LmTexel result{};
        if (x < 0 || y < 0)
        {
            for (int c = 0; c < 4; ++c)
            {
                result.value[c] = _desc.borderColor[c];
                result.bits[c] = unsigned(int(_desc.borderColor[c]));
            }
            return result;
        }
        const unsigned char* data = _array.data.data() + size_t(y * _width + x) * _array.elementBytes;
        const int bits[] = {_array.desc.x, _array.desc.y, _array.desc.z, _array.desc.w};
        for (int c = 0; c < 4 && bits[c] != 0; ++c)
        {
            decodeChannel(data, bits[c], _array.desc.f, _normalizedRead, &result.value[c], &result.bits[c]);
            data += bits[c] / 8;
        }
        return result;
    }

    const cudaArray& _array;
    const cudaTextureDesc& _desc;
    const long long _width;
    const long long _height;
    const bool _normalizedRead;
    const bool _normalizedCoords;
};

// The stored value of an enumeration field, read as the integer the application wrote: a value
// outside the enumeration must be refused, not loaded as one of its type.
template <class Enum> int storedValue(const Enum& pField)
{
    static_assert(sizeof(Enum) == sizeof(int), "runtime enumerations are int-sized");
    int value = 0;
    std::memcpy(&value, &pField, sizeof(int));
    return value;
}

bool isAddressMode(const cudaTextureAddressMode& pMode)
{
    const int mode = storedValue(pMode);
    return mode >= cudaAddressModeWrap && mode <= cudaAddressModeBorder;
}

// cudaSuccess when pDesc can sample pArray.
cudaError_t checkTextureDesc(const cudaTextureDesc& pDesc, const cudaArray& pArray)
{
    if (!isAddressMode(pDesc.addressMode[0]) || !isAddressMode(pDesc.addressMode[1]) ||
        !isAddressMode(pDesc.addressMode[2]))
    {
        return cudaErrorInvalidValue;
    }
    const int filter = storedValue(pDesc.filterMode);
    const int read = storedValue(pDesc.readMode);
    if ((filter != cudaFilterModePoint && filter != cudaFilterModeLinear) ||
        (read != cudaReadModeElementType && read != cudaReadModeNormalizedFloat))
    {
        return cudaErrorInvalidValue;
    }
    const bool integer = pArray.desc.f != cudaChannelFormatKindFloat;
    // Normalised reads exist for 8- and 16-bit integers only; filtering needs float results.
    if (integer && pDesc.readMode == cudaReadModeNormalizedFloat && pArray.desc.x == 32)
    {
        return cudaErrorInvalidValue;
    }
    if (integer && pDesc.readMode == cudaReadModeElementType && pDesc.filterMode == cudaFilterModeLinear)
    {
        return cudaErrorInvalidValue;
    }
    // sRGB decoding is not emulated.
    if (pDesc.sRGB != 0)
    {
        return cudaErrorNotSupported;
    }
    return cudaSuccess;
}

cudaError_t createTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc)
{
    if (pTexObject == nullptr || pResDesc == nullptr || pTexDesc == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    // Linear, pitched and mipmapped resources and resource views are not emulated.
    if (pResViewDesc != nullptr || pResDesc->resType != cudaResourceTypeArray)
    {
        return cudaErrorNotSupported;
    }
    cudaArray_t array = pResDesc->res.array.array;
    if (!LmCudaHost::isLiveArray(array))
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (cudaError_t invalid = checkTextureDesc(*pTexDesc, *array))
    {
        return invalid;
    }
    LmCudaHostObject object;
    object.kind = LmCudaHostObject::Kind::eTexture;
    object.resource = *pResDesc;
    object.texture = *pTexDesc;
    object.array = array;
    unsigned long long handle = LmCudaHostObjectRegistry::get().add(object);
    if (handle == 0)
    {
        return cudaErrorMemoryAllocation;
    }
    *pTexObject = handle;
    return cudaSuccess;
}

} // namespace

namespace LmCudaHost
{

void fetchTexture2D(cudaTextureObject_t pTexture, float pX, float pY, LmTexel* pTexel)
{
    *pTexel = LmTexel{};
    // A device fetch reports nothing: an unknown object reads zero.
    LmCudaHostObjectRegistry::get().visit(pTexture, LmCudaHostObject::Kind::eTexture,
                                          [&](const LmCudaHostObject& pObject) {
                                              *pTexel =
                                                  Sampler(*pObject.array, pObject.texture).fetch(pX, pY);
                                          });
}

} // namespace LmCudaHost

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const struct cudaResourceDesc* pResDesc,
                                    const struct cudaTextureDesc* pTexDesc,
                                    const struct cudaResourceViewDesc* pResViewDesc)
{
    if (cudaError_t failure = scheduledFailure("cudaCreateTextureObject"))
    {
        return record(failure);
    }
    return record(createTextureObject(pTexObject, pResDesc, pTexDesc, pResViewDesc));
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject)
{
    if (cudaError_t failure = scheduledFailure("cudaDestroyTextureObject"))
    {
        return record(failure);
    }
    if (!LmCudaHostObjectRegistry::get().remove(texObject, LmCudaHostObject::Kind::eTexture))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    return cudaSuccess;
}

cudaError_t cudaGetTextureObjectResourceDesc(struct cudaResourceDesc* pResDesc, cudaTextureObject_t texObject)
{
    if (cudaError_t failure = scheduledFailure("cudaGetTextureObjectResourceDesc"))
    {
        return record(failure);
    }
    if (pResDesc == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    LmCudaHostObject object;
    if (!LmCudaHostObjectRegistry::get().find(texObject, LmCudaHostObject::Kind::eTexture, &object))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    *pResDesc = object.resource;
    return cudaSuccess;
}
