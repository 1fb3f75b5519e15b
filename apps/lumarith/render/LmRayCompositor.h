#pragma once
// The compositor of the ray march, one lane at a time: samples the segments that the interval generator
// yields, maps each value through the transfer table and composites front to back, colour premultiplied by
// opacity, until the ray is opaque. Host and device code; LmRayCompositorSse2 is its vector twin on hosts.

#include <apps/lumarith/render/LmBrickSampler.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayMath.h>
#include <apps/lumarith/render/LmRayShader.h>

#include <cmath>
#include <cstdint>

namespace LmApp
{

// Lit selects the shading at compile time, so that the unlit march carries none of it.
template <typename T, bool Lit> class LmRayCompositor
{
public:
    LM_HOST_DEVICE LmRayCompositor(const LmRayCastScene& pScene, const LmVec3& pDirection)
        : _transfer(pScene.transfer), _entries(pScene.transferEntries), _side(pScene.brickWidth + 2),
          _maxLocal(static_cast<float>(pScene.brickWidth)), _exponent(pScene.opacityExponent),
          _corrected(pScene.opacityExponent != 1.0f), _zeroIsClear(zeroIsClear(pScene)),
          _valueScale(pScene.valueScale), _valueOffset(pScene.valueOffset), _direction(pDirection),
          _shader(pScene, pDirection), _sum{0.0f, 0.0f, 0.0f, 0.0f}
    {
    }

    // pCount samples of pBrick, the first at brick-local position pLocal (each in [0, W]), one ray
    // direction apart. False once the ray is opaque.
    LM_HOST_DEVICE LM_RAY_INLINE bool compositeBrick(const T* pBrick, const LmVec3& pLocal, int64_t pCount)
    {
        return Lit ? compositeShadedBrick(pBrick, pLocal, pCount)
                   : compositeUnlitBrick(pBrick, pLocal, pCount);
    }

    LM_HOST_DEVICE LM_RAY_INLINE bool compositeUnlitBrick(const T* pBrick, LmVec3 pLocal, int64_t pCount)
    {
        using LmRayMath::greater;
        using LmRayMath::lesser;
        for (int64_t i = 0; i < pCount; ++i)
        {
            const LmBrickPoint point =
                LmBrickSampler::point(_side, {lesser(greater(pLocal.x, 0.0f), _maxLocal),
                                              lesser(greater(pLocal.y, 0.0f), _maxLocal),
                                              lesser(greater(pLocal.z, 0.0f), _maxLocal)});
            pLocal.x += _direction.x;
            pLocal.y += _direction.y;
            pLocal.z += _direction.z;
            const float value = LmBrickSampler::sample(pBrick, _side, point);
            // Most samples in a brick beside empty space read 0; they add nothing when value 0 is clear.
            if (value == 0.0f && _zeroIsClear)
                continue;
            if (!composite(value))
                return false;
        }
        return true;
    }

    // pCount samples in empty space, value 0 all along: nothing while value 0 is clear, else the colour and
    // opacity of value 0 over the whole run at once.
    LM_HOST_DEVICE bool compositeEmpty(int64_t pCount)
    {
        if (_zeroIsClear)
            return true;
        if (pCount == 1)
            return composite(0.0f);
        const float4& colour = _transfer[0];
        const float weight = LmRayMath::runWeight(opacity(colour.w), 1.0f - _sum.w, pCount);
        _sum.x += weight * colour.x;
        _sum.y += weight * colour.y;
        _sum.z += weight * colour.z;
        _sum.w += weight;
        return _sum.w < LmRayMath::cOpaque;
    }

    // Adds one sample of value pValue; false once the ray is opaque.
    LM_HOST_DEVICE bool composite(float pValue) { return blend<false>(pValue, nullptr, {}); }

    // compositeBrick with the shading's light on each sample's colour.
    LM_HOST_DEVICE bool compositeShadedBrick(const T* pBrick, LmVec3 pLocal, int64_t pCount)
    {
        using LmRayMath::greater;
        using LmRayMath::lesser;
        for (int64_t i = 0; i < pCount; ++i)
        {
            const LmVec3 at = {lesser(greater(pLocal.x, 0.0f), _maxLocal),
                               lesser(greater(pLocal.y, 0.0f), _maxLocal),
                               lesser(greater(pLocal.z, 0.0f), _maxLocal)};
            pLocal.x += _direction.x;
            pLocal.y += _direction.y;
            pLocal.z += _direction.z;
            const float value = LmBrickSampler::sample(pBrick, _side, LmBrickSampler::point(_side, at));
            if (value == 0.0f && _zeroIsClear)
                continue;
            if (!compositeShaded(value, pBrick, at))
                return false;
        }
        return true;
    }

    // composite for a sample at brick-local position pLocal of pBrick, its colour lit by the shading.
    LM_HOST_DEVICE bool compositeShaded(float pValue, const T* pBrick, const LmVec3& pLocal)
    {
        return blend<true>(pValue, pBrick, pLocal);
    }

    // Colour premultiplied by opacity (x, y, z) and opacity (w).
    LM_HOST_DEVICE float4 result() const { return _sum; }

private:
    // One sample of value pValue through the table, its colour lit when Shaded by the gradient at pLocal of
    // pBrick. Opacity first: the colour of a transparent sample is never needed.
    template <bool Shaded>
    LM_HOST_DEVICE LM_RAY_INLINE bool blend(float pValue, const T* pBrick, const LmVec3& pLocal)
    {
        using LmRayMath::lerp;
        unsigned int entry;
        float t;
        LmRayMath::tablePosition(_entries, pValue * _valueScale + _valueOffset, entry, t);
        const float4& a = _transfer[entry];
        const float4& b = _transfer[entry + 1];
        float alpha = lerp(a.w, b.w, t);
        if (!(alpha > 0.0f))
            return true;
        alpha = opacity(alpha);
        float red = lerp(a.x, b.x, t), green = lerp(a.y, b.y, t), blue = lerp(a.z, b.z, t);
        if constexpr (Shaded)
            _shader.shade(LmRayShader::gradient(pBrick, _side, pLocal), red, green, blue);
        const float weight = (1.0f - _sum.w) * alpha;
        _sum.x += weight * red;
        _sum.y += weight * green;
        _sum.z += weight * blue;
        _sum.w += weight;
        return _sum.w < LmRayMath::cOpaque;
    }

    // The opacity of one sample of the rendered level, of one whose finest-level opacity is pAlpha.
    LM_HOST_DEVICE float opacity(float pAlpha) const
    {
        return _corrected ? 1.0f - powf(1.0f - pAlpha, _exponent) : pAlpha;
    }

    const float4* _transfer;
    unsigned int _entries;
    unsigned int _side;
    float _maxLocal;
    float _exponent;
    bool _corrected;
    // Zero voxels are empty space: clear when value 0 is, and whenever the values are mapped.
    bool _zeroIsClear;
    float _valueScale;
    float _valueOffset;
    LmVec3 _direction;
    LmRayShader _shader;
    float4 _sum;
};

} // namespace LmApp
