#pragma once
// Trilinear samples of one brick with its one-voxel border, as the compositors take them: the voxel at or
// below a point and its weights towards the next, then the eight voxels blended, scaled to [0, 1].

#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayMath.h>

#include <cstdint>

namespace LmApp
{

// Where a sample falls in a brick with borders: the voxel at or below it and its weights towards the next.
struct LmBrickPoint
{
    uint64_t offset;
    float fx, fy, fz;
};

template <typename T> struct LmVoxelScale;
template <> struct LmVoxelScale<uint8_t>
{
    LM_HOST_DEVICE static float value() { return 1.0f / 255.0f; }
};
template <> struct LmVoxelScale<uint16_t>
{
    LM_HOST_DEVICE static float value() { return 1.0f / 65535.0f; }
};
template <> struct LmVoxelScale<float>
{
    LM_HOST_DEVICE static float value() { return 1.0f; }
};

class LmBrickSampler
{
public:
    // The point of brick-local voxel coordinates pLocal, each in [0, W]: voxel i of the interior has its
    // centre at local i - 0.5, so brick coordinate c = local + 0.5 lies in [0.5, W + 0.5].
    LM_HOST_DEVICE LM_RAY_INLINE static LmBrickPoint point(unsigned int pSide, const LmVec3& pLocal)
    {
        const float cx = pLocal.x + 0.5f, cy = pLocal.y + 0.5f, cz = pLocal.z + 0.5f;
        const unsigned int ix = static_cast<unsigned int>(cx), iy = static_cast<unsigned int>(cy),
                           iz = static_cast<unsigned int>(cz);
        return {(uint64_t(iz) * pSide + iy) * pSide + ix, cx - ix, cy - iy, cz - iz};
    }

    // The point of brick-local coordinates pLocal that lie up to half a voxel outside the brick's node, as
    // far as the border reaches: each in [-1/2, W + 1/2], brick coordinates in [0, W + 1].
    LM_HOST_DEVICE LM_RAY_INLINE static LmBrickPoint pointBeside(unsigned int pSide, const LmVec3& pLocal)
    {
        using LmRayMath::greater;
        using LmRayMath::lesser;
        const float limit = static_cast<float>(pSide - 1);
        const float c[3] = {lesser(greater(pLocal.x + 0.5f, 0.0f), limit),
                            lesser(greater(pLocal.y + 0.5f, 0.0f), limit),
                            lesser(greater(pLocal.z + 0.5f, 0.0f), limit)};
        // The last voxel of an axis is the second of its pair, weight 1.
        unsigned int i[3];
        for (int axis = 0; axis < 3; ++axis)
            i[axis] = lesser(static_cast<unsigned int>(c[axis]), pSide - 2);
        return {(uint64_t(i[2]) * pSide + i[1]) * pSide + i[0], c[0] - i[0], c[1] - i[1], c[2] - i[2]};
    }

    // The trilinear value at pPoint, scaled to [0, 1].
    template <typename T>
    LM_HOST_DEVICE LM_RAY_INLINE static float sample(const T* pBrick, unsigned int pSide,
                                                     const LmBrickPoint& pPoint)
    {
        using LmRayMath::lerp;
        const T* v = pBrick + pPoint.offset;
        const uint64_t row = pSide, slice = uint64_t(pSide) * pSide;
        const float fx = pPoint.fx;
        const float x00 = lerp(float(v[0]), float(v[1]), fx);
        const float x10 = lerp(float(v[row]), float(v[row + 1]), fx);
        const float x01 = lerp(float(v[slice]), float(v[slice + 1]), fx);
        const float x11 = lerp(float(v[slice + row]), float(v[slice + row + 1]), fx);
        return lerp(lerp(x00, x10, pPoint.fy), lerp(x01, x11, pPoint.fy), pPoint.fz) *
               LmVoxelScale<T>::value();
    }
};

} // namespace LmApp
