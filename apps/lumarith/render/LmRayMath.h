#pragma once
// Small arithmetic shared by the ray caster's interval generator and compositors, written once for host
// and device code alike.

#include <apps/lumarith/render/LmRayCaster.h>

#include <cmath>
#include <cstdint>

// The march's per-segment steps are inlined into it: a call per segment costs as much as the work of a short
// segment. Its rarer steps are kept out of it, so that they take no registers from the sampling loop.
#if defined(__CUDACC__)
#define LM_RAY_INLINE __forceinline__
#define LM_RAY_OUTLINE __noinline__
#else
#define LM_RAY_INLINE inline __attribute__((always_inline))
#define LM_RAY_OUTLINE inline __attribute__((noinline))
#endif

namespace LmApp
{
namespace LmRayMath
{

// Once this opaque, what lies behind changes no byte of the image.
constexpr float cOpaque = 1.0f - 1.0f / 512.0f;
constexpr float cInfinity = __builtin_huge_valf();

// std::min and std::max as they compare, available in device code as well.
template <typename T> LM_HOST_DEVICE LM_RAY_INLINE const T& lesser(const T& pA, const T& pB)
{
    return pB < pA ? pB : pA;
}
template <typename T> LM_HOST_DEVICE LM_RAY_INLINE const T& greater(const T& pA, const T& pB)
{
    return pA < pB ? pB : pA;
}

LM_HOST_DEVICE LM_RAY_INLINE float lerp(float pA, float pB, float pT)
{
    return pA + pT * (pB - pA);
}

// std::ceil for the finite, sample-count sized values of the march.
LM_HOST_DEVICE LM_RAY_INLINE int64_t ceilToInt(float pValue)
{
    const int64_t truncated = static_cast<int64_t>(pValue);
    return static_cast<float>(truncated) < pValue ? truncated + 1 : truncated;
}

// Position of pValue in a transfer table of pEntries entries (entry i holds value i / (pEntries - 1)): entry
// pIndex and the weight pT of the entry after it.
// tablePosition with the table's size given as pLastValue, entries - 1 as a float, and pLastIndex, entries -
// 2: the march's loop keeps them beside it instead of converting the size at every sample.
LM_HOST_DEVICE LM_RAY_INLINE void tablePosition(float pLastValue, int pLastIndex, float pValue,
                                                unsigned int& pIndex, float& pT)
{
    // Written so that NaN, which a float channel may hold, reads as 0.
    const float value = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
    const float x = value * pLastValue;
    // x lies in [0, entries - 1]: the 32-bit conversions give what the unsigned ones would, faster.
    int i = static_cast<int>(x);
    if (i > pLastIndex)
        i = pLastIndex;
    pIndex = static_cast<unsigned int>(i);
    pT = x - static_cast<float>(i);
}

LM_HOST_DEVICE LM_RAY_INLINE void tablePosition(unsigned int pEntries, float pValue, unsigned int& pIndex,
                                                float& pT)
{
    tablePosition(static_cast<float>(pEntries - 1), static_cast<int>(pEntries) - 2, pValue, pIndex, pT);
}

// The weight that pCount samples of the same opacity pAlpha add together behind a transmittance
// pTransmittance, as many front-to-back steps would add it: pTransmittance (1 - (1 - a)^n), for the n that
// the steps take before the ray is opaque (cOpaque) if that comes first.
LM_HOST_DEVICE inline float runWeight(float pAlpha, float pTransmittance, int64_t pCount)
{
    const float keep = 1.0f - pAlpha;
    float count = static_cast<float>(pCount);
    if (!(keep > 0.0f))
        count = 1.0f;
    else
    {
        // Steps until the transmittance is at most 1 - cOpaque, the first of them included.
        const float toOpaque = logf((1.0f - cOpaque) / pTransmittance) / logf(keep);
        if (toOpaque < count)
            count = greater(1.0f, ceilf(toOpaque));
    }
    return pTransmittance * (1.0f - powf(keep, count));
}

// Interval of the ray inside the box [pLow, pHigh] on every axis; empty when pNear >= pFar. A direction
// component of 0 keeps the whole line when the origin lies within the box on that axis. pInverse holds 1 over
// each component of pDirection, which the march keeps for its node exits too.
LM_HOST_DEVICE inline void intersectBox(const LmVec3& pOrigin, const LmVec3& pDirection,
                                        const LmVec3& pInverse, const LmVec3& pLow, const LmVec3& pHigh,
                                        float& pNear, float& pFar)
{
    const float origin[3] = {pOrigin.x, pOrigin.y, pOrigin.z};
    const float direction[3] = {pDirection.x, pDirection.y, pDirection.z};
    const float inverses[3] = {pInverse.x, pInverse.y, pInverse.z};
    const float low[3] = {pLow.x, pLow.y, pLow.z};
    const float high[3] = {pHigh.x, pHigh.y, pHigh.z};
    pNear = 0.0f;
    pFar = cInfinity;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (direction[axis] == 0.0f)
        {
            if (origin[axis] < low[axis] || origin[axis] > high[axis])
                pFar = -1.0f;
            continue;
        }
        const float inverse = inverses[axis];
        float t0 = (low[axis] - origin[axis]) * inverse;
        float t1 = (high[axis] - origin[axis]) * inverse;
        if (t0 > t1)
        {
            const float swapped = t0;
            t0 = t1;
            t1 = swapped;
        }
        pNear = greater(pNear, t0);
        pFar = lesser(pFar, t1);
    }
}

} // namespace LmRayMath
} // namespace LmApp
