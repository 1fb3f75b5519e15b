#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayCompositor.h>
#include <apps/lumarith/render/LmRayCompositorSse2.h>
#include <apps/lumarith/render/LmRayIntervals.h>

namespace LmApp
{
namespace
{

// The march: the segments of the interval generator, each composited in turn until the ray is opaque.
template <typename T, typename Compositor>
LM_HOST_DEVICE float4 march(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    LmRayIntervals intervals(pScene, pOrigin, pDirection);
    Compositor compositor(pScene, pDirection);
    const T* bricks = static_cast<const T*>(pScene.bricks);
    const uint64_t side = pScene.brickWidth + 2;
    const uint64_t brickVoxels = side * side * side;
    LmRaySegment segment;
    while (intervals.next(segment))
    {
        bool more;
        switch (segment.kind)
        {
        case LmRaySegment::eBrick:
            more =
                compositor.compositeBrick(bricks + segment.brick * brickVoxels, segment.local, segment.count);
            break;
        case LmRaySegment::eBeside:
            more = compositor.compositeBeside(bricks + segment.brick * brickVoxels, segment.local);
            break;
        default:
            more = compositor.compositeEmpty(segment.count);
            break;
        }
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

LM_HOST_DEVICE float4 castRay(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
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

LM_HOST_DEVICE uint64_t countSteps(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                   const LmVec3& pDirection)
{
    return static_cast<uint64_t>(LmRayIntervals(pScene, pOrigin, pDirection).samples());
}

} // namespace LmApp
