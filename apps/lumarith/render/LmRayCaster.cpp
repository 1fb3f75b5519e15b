#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayCompositor.h>
#include <apps/lumarith/render/LmRayCompositorSse2.h>
#include <apps/lumarith/render/LmRayIntervals.h>

#include <cmath>

namespace LmApp
{
namespace
{

// The march: the segments of the interval generator, each composited in turn until the ray is opaque.
template <typename T, typename Compositor>
LM_HOST_DEVICE float4 march(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    LmRayIntervals intervals(pScene, pOrigin, pDirection);
    // A ray that misses the model adds nothing: its compositor is not worth setting up.
    if (intervals.samples() == 0)
        return float4{0.0f, 0.0f, 0.0f, 0.0f};
    Compositor compositor(pScene, pDirection);
    const T* bricks = static_cast<const T*>(pScene.bricks);
    const uint64_t side = pScene.brickWidth + 2;
    const uint64_t brickVoxels = side * side * side;
    LmRaySegment segment;
    while (intervals.next(segment))
    {
        const bool more = segment.kind == LmRaySegment::eEmpty
                              ? compositor.compositeEmpty(segment.count)
                              : compositor.compositeBrick(bricks + segment.brick * brickVoxels, segment.local,
                                                          segment.count);
        if (!more)
            break;
    }
    return compositor.result();
}

template <typename T, bool Lit>
LM_HOST_DEVICE float4 marchWith(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
#if LM_RAY_COMPOSITOR_SSE2
    if (pScene.compositor == eCompositorFastest)
        return march<T, LmRayCompositorSse2<T, Lit>>(pScene, pOrigin, pDirection);
#endif
    return march<T, LmRayCompositor<T, Lit>>(pScene, pOrigin, pDirection);
}

template <typename T>
LM_HOST_DEVICE float4 marchWith(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    return pScene.shading.enabled ? marchWith<T, true>(pScene, pOrigin, pDirection)
                                  : marchWith<T, false>(pScene, pOrigin, pDirection);
}

} // namespace

LmShading headlightShading()
{
    return {true, 0.3f, 0.7f, 0.25f, 24.0f, 1.0f / 32.0f};
}

namespace
{
// A ray of the camera's space in the unit cube: the origin and direction divided by the cube's size there,
// the direction made unit again. False, leaving them alone, when the space is the cube itself.
LM_HOST_DEVICE bool toCube(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection,
                           LmVec3& pCubeOrigin, LmVec3& pCubeDirection)
{
    const LmVec3& scale = pScene.worldScale;
    if (scale.x == 1.0f && scale.y == 1.0f && scale.z == 1.0f)
        return false;
    pCubeOrigin = {pOrigin.x / scale.x, pOrigin.y / scale.y, pOrigin.z / scale.z};
    const LmVec3 direction = {pDirection.x / scale.x, pDirection.y / scale.y, pDirection.z / scale.z};
    const float length =
        sqrtf(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    pCubeDirection = {direction.x / length, direction.y / length, direction.z / length};
    return true;
}

LM_HOST_DEVICE float4 castInCube(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                 const LmVec3& pDirection)
{
    switch (pScene.scalarType)
    {
    case eScalarUInt8:
        return marchWith<uint8_t>(pScene, pOrigin, pDirection);
    case eScalarUInt16:
        return marchWith<uint16_t>(pScene, pOrigin, pDirection);
    case eScalarFloat:
        break;
    }
    return marchWith<float>(pScene, pOrigin, pDirection);
}
} // namespace

LM_HOST_DEVICE float4 castRay(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    LmVec3 origin, direction;
    return toCube(pScene, pOrigin, pDirection, origin, direction) ? castInCube(pScene, origin, direction)
                                                                  : castInCube(pScene, pOrigin, pDirection);
}

LM_HOST_DEVICE uint64_t countSteps(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                   const LmVec3& pDirection)
{
    LmVec3 origin, direction;
    const bool inCube = toCube(pScene, pOrigin, pDirection, origin, direction);
    return static_cast<uint64_t>(
        LmRayIntervals(pScene, inCube ? origin : pOrigin, inCube ? direction : pDirection).samples());
}

} // namespace LmApp
