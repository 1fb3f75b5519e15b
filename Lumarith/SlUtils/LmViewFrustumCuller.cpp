#include <Lumarith/SlUtils/LmViewFrustumCuller.h>

#include <cuda_runtime.h>

#include <cmath>

namespace SlUtils
{

namespace
{

// Row pRow of the column-major matrix, as a plane.
float4 row(const float4x4& pMatrix, int pRow)
{
    return make_float4(pMatrix.m[pRow], pMatrix.m[4 + pRow], pMatrix.m[8 + pRow], pMatrix.m[12 + pRow]);
}

float4 add(const float4& pA, const float4& pB)
{
    return make_float4(pA.x + pB.x, pA.y + pB.y, pA.z + pB.z, pA.w + pB.w);
}

float4 subtract(const float4& pA, const float4& pB)
{
    return make_float4(pA.x - pB.x, pA.y - pB.y, pA.z - pB.z, pA.w - pB.w);
}

float dot(const float4& pA, const float4& pB)
{
    return pA.x * pB.x + pA.y * pB.y + pA.z * pB.z + pA.w * pB.w;
}

} // namespace

LmViewFrustumCuller::LmViewFrustumCuller() {}

LmViewFrustumCuller::~LmViewFrustumCuller() {}

void LmViewFrustumCuller::extractViewingFrustumPlanes(const float4x4& pTransform, bool pNormalize)
{
    const float4 r0 = row(pTransform, 0);
    const float4 r1 = row(pTransform, 1);
    const float4 r2 = row(pTransform, 2);
    const float4 r3 = row(pTransform, 3);
    _planes[eNearPlane] = add(r3, r2);
    _planes[eFarPlane] = subtract(r3, r2);
    _planes[eLeftPlane] = add(r3, r0);
    _planes[eRightPlane] = subtract(r3, r0);
    _planes[eBottomPlane] = add(r3, r1);
    _planes[eTopPlane] = subtract(r3, r1);
    if (!pNormalize)
    {
        return;
    }
    for (float4& plane : _planes)
    {
        const float inverseLength = 1.0f / std::sqrt(dot(plane, plane));
        plane = make_float4(plane.x * inverseLength, plane.y * inverseLength, plane.z * inverseLength,
                            plane.w * inverseLength);
    }
}

bool LmViewFrustumCuller::boxInFrustum(const float4x4& pTransform)
{
    extractViewingFrustumPlanes(pTransform, true);
    for (const float4& plane : _planes)
    {
        int cornersOutside = 0;
        for (int corner = 0; corner < 8; ++corner)
        {
            const float4 point =
                make_float4(float(corner & 1), float((corner >> 1) & 1), float((corner >> 2) & 1), 1.0f);
            if (dot(plane, point) < 0.0f)
            {
                ++cornersOutside;
            }
        }
        if (cornersOutside == 8)
        {
            return false;
        }
    }
    return true;
}

int LmViewFrustumCuller::frustumBoxIntersect()
{
    bool intersecting = false;
    for (int plane = 0; plane < eNbPlanes; ++plane)
    {
        const int result = planeAABBIntersect();
        if (result == eOutside)
        {
            return eOutside;
        }
        intersecting = intersecting || result == eIntersecting;
    }
    return intersecting ? eIntersecting : eInside;
}

int LmViewFrustumCuller::planeAABBIntersect()
{
    return eOutside;
}

} // namespace SlUtils
