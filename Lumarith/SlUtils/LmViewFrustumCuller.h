#pragma once
// Host-side visibility test of a box: the six clipping planes of an object-to-clip transform
// against the corners of the unit cube of that object space.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmTypes.h>

#include <vector_types.h>

namespace SlUtils
{

class LUMARITH_EXPORT LmViewFrustumCuller
{
public:
    // Plane order in _planes.
    enum Plane
    {
        eNearPlane,
        eFarPlane,
        eLeftPlane,
        eRightPlane,
        eBottomPlane,
        eTopPlane,
        eNbPlanes
    };

    // Results of the three-way tests.
    enum Intersection
    {
        eOutside = 0,
        eInside = 1,
        eIntersecting = 2
    };

    LmViewFrustumCuller();
    virtual ~LmViewFrustumCuller();

    // pTransform maps the box's unit-cube coordinates to clip space. False only when all eight
    // corners lie strictly outside one plane, so a box outside the frustum but not wholly
    // behind a single plane is still reported as visible.
    bool boxInFrustum(const float4x4& pTransform);

    // Three-way test over the six planes. The per-plane test is not implemented and answers
    // "outside", so this answers eOutside too.
    int frustumBoxIntersect();
    int planeAABBIntersect();

protected:
    // Planes (a, b, c, d) with a·x + b·y + c·z + d·w >= 0 inside. Normalising divides each plane
    // by the length of all four coefficients, which keeps every inside/outside answer.
    void extractViewingFrustumPlanes(const float4x4& pTransform, bool pNormalize);

    float4 _planes[eNbPlanes];
};

} // namespace SlUtils
