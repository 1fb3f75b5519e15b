#include <apps/lumarith/render/LmOrbitCamera.h>

#include <algorithm>
#include <cmath>

namespace LmApp
{
namespace
{

const float cPi = 3.14159265358979f;
// The eye keeps at least half a degree from the up direction and from its opposite.
const float cMaxElevation = 0.5f * cPi - cPi / 360.0f;
const float cMinDistance = 0.01f, cMaxDistance = 1000.0f;

LmVec3 add(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.x + pB.x, pA.y + pB.y, pA.z + pB.z};
}

LmVec3 subtract(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.x - pB.x, pA.y - pB.y, pA.z - pB.z};
}

LmVec3 scale(const LmVec3& pA, float pFactor)
{
    return {pA.x * pFactor, pA.y * pFactor, pA.z * pFactor};
}

float dot(const LmVec3& pA, const LmVec3& pB)
{
    return pA.x * pB.x + pA.y * pB.y + pA.z * pB.z;
}

LmVec3 cross(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.y * pB.z - pA.z * pB.y, pA.z * pB.x - pA.x * pB.z, pA.x * pB.y - pA.y * pB.x};
}

float length(const LmVec3& pA)
{
    return std::sqrt(dot(pA, pA));
}

LmVec3 normalize(const LmVec3& pA)
{
    return scale(pA, 1.0f / length(pA));
}

} // namespace

LmOrbitCamera::LmOrbitCamera(const LmVec3& pEye, const LmVec3& pTarget, const LmVec3& pUp, float pFovDegrees)
    : _eye(pEye), _target(pTarget), _up(pUp), _fov(pFovDegrees), _initialEye(pEye), _initialTarget(pTarget)
{
}

void LmOrbitCamera::orbit(float pAzimuth, float pElevation)
{
    const LmVec3 up = normalize(_up);
    const LmVec3 offset = subtract(_eye, _target);
    // The offset as a height along up and a horizontal part, turned about up and raised.
    const float height = dot(offset, up);
    const LmVec3 horizontal = subtract(offset, scale(up, height));
    const float across = length(horizontal);
    if (across <= 0.0f)
        return;
    const LmVec3 toward = scale(horizontal, 1.0f / across);
    const LmVec3 side = cross(up, toward);
    const LmVec3 turned =
        add(scale(toward, std::cos(pAzimuth)), scale(side, std::sin(pAzimuth))); // unit, horizontal
    const float elevation =
        std::min(cMaxElevation, std::max(-cMaxElevation, std::atan2(height, across) + pElevation));
    const float distance = length(offset);
    _eye = add(_target,
               add(scale(up, distance * std::sin(elevation)), scale(turned, distance * std::cos(elevation))));
}

void LmOrbitCamera::pan(float pRight, float pUp)
{
    const LmVec3 offset = subtract(_eye, _target);
    const LmVec3 back = normalize(offset);
    const LmVec3 right = normalize(cross(_up, back));
    const LmVec3 up = cross(back, right);
    const float halfHeight = length(offset) * std::tan(0.5f * _fov * cPi / 180.0f);
    const LmVec3 delta = add(scale(right, pRight * halfHeight), scale(up, pUp * halfHeight));
    _eye = add(_eye, delta);
    _target = add(_target, delta);
}

void LmOrbitCamera::zoom(float pFactor)
{
    const LmVec3 offset = subtract(_eye, _target);
    const float distance = length(offset);
    const float wanted = std::min(cMaxDistance, std::max(cMinDistance, distance * pFactor));
    _eye = add(_target, scale(offset, wanted / distance));
}

void LmOrbitCamera::reset()
{
    _eye = _initialEye;
    _target = _initialTarget;
}

void LmOrbitCamera::orbitByDrag(double pDx, double pDy, unsigned int pHeight)
{
    // The model turns with the pointer: dragging right turns its front to the right, so the eye goes left.
    const double perPixel = cPi / std::max(1u, pHeight);
    orbit(static_cast<float>(-pDx * perPixel), static_cast<float>(pDy * perPixel));
}

void LmOrbitCamera::panByDrag(double pDx, double pDy, unsigned int pHeight)
{
    const double perPixel = 2.0 / std::max(1u, pHeight);
    pan(static_cast<float>(-pDx * perPixel), static_cast<float>(pDy * perPixel));
}

LmRenderCamera LmOrbitCamera::camera(unsigned int pWidth, unsigned int pHeight) const
{
    return LmRenderCamera(_eye, _target, _up, _fov, pWidth, pHeight);
}

} // namespace LmApp
