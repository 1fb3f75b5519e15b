#pragma once
// The gradient shading of the ray march (LmShading): a sample's gradient by central differences within its
// brick, and the headlight's light on the sample's colour. Shared by both compositors, so that shaded images
// agree to the bit as unshaded ones do. The gradient is measured in the values of the transfer function
// (the scene's value scale applied), so that a channel whose values span a small part of its type, a
// 16-bit scan of a few thousand, is lit as fully as one that spans all of it.

#include <apps/lumarith/render/LmBrickSampler.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayMath.h>

#include <cmath>

namespace LmApp
{

class LmRayShader
{
public:
    LM_HOST_DEVICE LmRayShader(const LmRayCastScene& pScene, const LmVec3& pDirection)
        : _shading(pScene.shading),
          _flatGradient(pScene.valueScale > 0.0f ? pScene.shading.flatGradient / pScene.valueScale
                                                 : pScene.shading.flatGradient),
          _light{0.0f, 0.0f, 0.0f}
    {
        if (!_shading.enabled)
            return;
        const float length =
            sqrtf(pDirection.x * pDirection.x + pDirection.y * pDirection.y + pDirection.z * pDirection.z);
        const float scale = length > 0.0f ? -1.0f / length : 0.0f;
        _light = {pDirection.x * scale, pDirection.y * scale, pDirection.z * scale};
    }

    LM_HOST_DEVICE bool isEnabled() const { return _shading.enabled; }

    // The gradient of the brick's trilinear field at brick-local position pLocal, per voxel: the difference
    // of the values half a voxel after and before on each axis, which the border keeps inside the brick for
    // a sample inside the node (beside the node, a position past the border is clamped to it).
    template <typename T>
    LM_HOST_DEVICE LM_RAY_INLINE static LmVec3 gradient(const T* pBrick, unsigned int pSide,
                                                        const LmVec3& pLocal)
    {
        const float h = 0.5f;
        return {at(pBrick, pSide, pLocal.x + h, pLocal.y, pLocal.z) -
                    at(pBrick, pSide, pLocal.x - h, pLocal.y, pLocal.z),
                at(pBrick, pSide, pLocal.x, pLocal.y + h, pLocal.z) -
                    at(pBrick, pSide, pLocal.x, pLocal.y - h, pLocal.z),
                at(pBrick, pSide, pLocal.x, pLocal.y, pLocal.z + h) -
                    at(pBrick, pSide, pLocal.x, pLocal.y, pLocal.z - h)};
    }

    // The lit colour (pR, pG, pB) of a sample whose gradient is pGradient.
    LM_HOST_DEVICE void shade(const LmVec3& pGradient, float& pR, float& pG, float& pB) const
    {
        const float length =
            sqrtf(pGradient.x * pGradient.x + pGradient.y * pGradient.y + pGradient.z * pGradient.z);
        if (!(length > 0.0f))
            return;
        const float facing =
            fabsf(pGradient.x * _light.x + pGradient.y * _light.y + pGradient.z * _light.z) / length;
        const float lit = _shading.ambient + _shading.diffuse * facing;
        const float highlight = _shading.specular * powf(facing, _shading.shininess);
        const float weight = LmRayMath::lesser(1.0f, length / _flatGradient);
        pR = LmRayMath::lerp(pR, pR * lit + highlight, weight);
        pG = LmRayMath::lerp(pG, pG * lit + highlight, weight);
        pB = LmRayMath::lerp(pB, pB * lit + highlight, weight);
    }

private:
    // The trilinear value at brick-local position (pX, pY, pZ), inlined: the six of a gradient are most of
    // the shading's cost, and a call each would add to it.
    template <typename T>
    LM_HOST_DEVICE LM_RAY_INLINE static float at(const T* pBrick, unsigned int pSide, float pX, float pY,
                                                 float pZ)
    {
        return LmBrickSampler::sample(pBrick, pSide, LmBrickSampler::pointBeside(pSide, {pX, pY, pZ}));
    }

    LmShading _shading;
    float _flatGradient; // the shading's, in the values as stored
    LmVec3 _light;       // towards the eye
};

} // namespace LmApp
