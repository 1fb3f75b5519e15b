#include <apps/lumarith/render/LmRenderCamera.h>

#include <algorithm>
#include <cmath>

namespace LmApp
{
namespace
{

const double cPi = 3.14159265358979323846;

LmVec3 subtract(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.x - pB.x, pA.y - pB.y, pA.z - pB.z};
}

LmVec3 cross(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.y * pB.z - pA.z * pB.y, pA.z * pB.x - pA.x * pB.z, pA.x * pB.y - pA.y * pB.x};
}

float length(const LmVec3& pA)
{
    return std::sqrt(pA.x * pA.x + pA.y * pA.y + pA.z * pA.z);
}

LmVec3 normalize(const LmVec3& pA)
{
    const float l = length(pA);
    return {pA.x / l, pA.y / l, pA.z / l};
}

float dot(const LmVec3& pA, const LmVec3& pB)
{
    return pA.x * pB.x + pA.y * pB.y + pA.z * pB.z;
}

} // namespace

LmRenderCamera::LmRenderCamera(const LmVec3& pEye, const LmVec3& pTarget, const LmVec3& pUp,
                               float pFovDegrees, unsigned int pWidth, unsigned int pHeight)
    : _eye(pEye), _right{1, 0, 0}, _up{0, 1, 0}, _back{0, 0, 1}, _viewPlaneDistance(1.0f), _width(pWidth),
      _height(pHeight), _valid(false)
{
    const LmVec3 view = subtract(pEye, pTarget);
    const LmVec3 side = cross(pUp, view);
    if (length(view) < 1e-6f || length(side) < 1e-6f * length(view) * std::max(length(pUp), 1e-30f))
        return;
    _back = normalize(view);
    _right = normalize(side);
    _up = cross(_back, _right);
    _viewPlaneDistance =
        static_cast<float>(1.0 / std::tan(0.5 * static_cast<double>(pFovDegrees) * cPi / 180.0));
    _valid = true;
}

LmVec3 LmRenderCamera::framingEye(const LmVec3& pTarget, const LmVec3& pDirection, float pFovDegrees,
                                  unsigned int pWidth, unsigned int pHeight, const LmVec3& pBox)
{
    // The sphere around the box fits the narrower of the two fields of view, with a small margin.
    const double half = 0.5 * static_cast<double>(pFovDegrees) * cPi / 180.0;
    const double horizontal = std::atan(std::tan(half) * pWidth / pHeight);
    const double diagonal = static_cast<double>(pBox.x) * pBox.x + static_cast<double>(pBox.y) * pBox.y +
                            static_cast<double>(pBox.z) * pBox.z;
    const double radius = 0.5 * std::sqrt(diagonal) * 1.04;
    const float distance = static_cast<float>(radius / std::sin(std::min(half, horizontal)));
    const LmVec3 direction = normalize(pDirection);
    return {pTarget.x + distance * direction.x, pTarget.y + distance * direction.y,
            pTarget.z + distance * direction.z};
}

void LmRenderCamera::modelView(float* pMatrix) const
{
    // Rows of the rotation are the camera axes; the translation brings the eye to the origin.
    const LmVec3 axes[3] = {_right, _up, _back};
    for (int row = 0; row < 3; ++row)
    {
        pMatrix[0 * 4 + row] = axes[row].x;
        pMatrix[1 * 4 + row] = axes[row].y;
        pMatrix[2 * 4 + row] = axes[row].z;
        pMatrix[3 * 4 + row] = -dot(axes[row], _eye);
    }
    pMatrix[3] = pMatrix[7] = pMatrix[11] = 0.0f;
    pMatrix[15] = 1.0f;
}

void LmRenderCamera::projection(float* pMatrix) const
{
    // glFrustum with the near plane at the view-plane distance and the image's extent on it.
    const float n = _viewPlaneDistance, f = n * 1024.0f;
    const float t = 1.0f, r = static_cast<float>(_width) / static_cast<float>(_height);
    for (int i = 0; i < 16; ++i)
        pMatrix[i] = 0.0f;
    pMatrix[0] = n / r;
    pMatrix[5] = n / t;
    pMatrix[10] = -(f + n) / (f - n);
    pMatrix[11] = -1.0f;
    pMatrix[14] = -2.0f * f * n / (f - n);
}

LmVec3 LmRenderCamera::rayDirection(unsigned int pX, unsigned int pY) const
{
    // The ray map's classical camera: the pixel centre on the view plane, half-height 1.
    const float aspect = static_cast<float>(_width) / static_cast<float>(_height);
    const float u = (2.0f * (static_cast<float>(pX) + 0.5f) / static_cast<float>(_width) - 1.0f) * aspect;
    const float v = 2.0f * (static_cast<float>(pY) + 0.5f) / static_cast<float>(_height) - 1.0f;
    const float d = _viewPlaneDistance;
    return normalize({u * _right.x + v * _up.x - d * _back.x, u * _right.y + v * _up.y - d * _back.y,
                      u * _right.z + v * _up.z - d * _back.z});
}

} // namespace LmApp
