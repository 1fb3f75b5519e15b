#include <apps/lumarith/render/LmRayCaster.h>

#include <cmath>
#include <cstring>

// Host code vectorises with SSE2; CUDA builds, whose grid runs on the device, and hosts without SSE2 take
// the scalar path.
#if defined(__SSE2__) && !defined(__CUDACC__)
#define LM_RAY_CASTER_SSE2 1
#include <emmintrin.h>
#else
#define LM_RAY_CASTER_SSE2 0
#endif

namespace LmApp
{
namespace
{

// Once this opaque, what lies behind changes no byte of the image.
constexpr float cOpaque = 1.0f - 1.0f / 512.0f;
constexpr float cInfinity = __builtin_huge_valf();

// std::min and std::max as they compare, available in device code as well.
template <typename T> LM_HOST_DEVICE inline const T& lesser(const T& pA, const T& pB)
{
    return pB < pA ? pB : pA;
}
template <typename T> LM_HOST_DEVICE inline const T& greater(const T& pA, const T& pB)
{
    return pA < pB ? pB : pA;
}

// Interval of the ray inside [0, 1]³; empty when pNear >= pFar.
LM_HOST_DEVICE void intersectUnitBox(const LmVec3& pOrigin, const LmVec3& pDirection, float& pNear,
                                     float& pFar)
{
    const float origin[3] = {pOrigin.x, pOrigin.y, pOrigin.z};
    const float direction[3] = {pDirection.x, pDirection.y, pDirection.z};
    pNear = 0.0f;
    pFar = cInfinity;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (direction[axis] == 0.0f)
        {
            if (origin[axis] < 0.0f || origin[axis] > 1.0f)
                pFar = -1.0f;
            continue;
        }
        const float inverse = 1.0f / direction[axis];
        float t0 = (0.0f - origin[axis]) * inverse;
        float t1 = (1.0f - origin[axis]) * inverse;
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

// Where the ray leaves the cell [pLow, pLow + pSize) on every axis.
LM_HOST_DEVICE inline float cellExit(const LmVec3& pOrigin, const LmVec3& pInverse, const LmVec3& pDirection,
                                     const LmVec3& pLow, float pSize)
{
    float exit = cInfinity;
    if (pDirection.x > 0.0f)
        exit = lesser(exit, (pLow.x + pSize - pOrigin.x) * pInverse.x);
    else if (pDirection.x < 0.0f)
        exit = lesser(exit, (pLow.x - pOrigin.x) * pInverse.x);
    if (pDirection.y > 0.0f)
        exit = lesser(exit, (pLow.y + pSize - pOrigin.y) * pInverse.y);
    else if (pDirection.y < 0.0f)
        exit = lesser(exit, (pLow.y - pOrigin.y) * pInverse.y);
    if (pDirection.z > 0.0f)
        exit = lesser(exit, (pLow.z + pSize - pOrigin.z) * pInverse.z);
    else if (pDirection.z < 0.0f)
        exit = lesser(exit, (pLow.z - pOrigin.z) * pInverse.z);
    return exit;
}

// std::ceil for the finite, sample-count sized values of the march, without a call into the maths library.
LM_HOST_DEVICE inline int64_t ceilToInt(float pValue)
{
    const int64_t truncated = static_cast<int64_t>(pValue);
    return static_cast<float>(truncated) < pValue ? truncated + 1 : truncated;
}

template <typename T> LM_HOST_DEVICE float scale();
template <> LM_HOST_DEVICE float scale<uint8_t>()
{
    return 1.0f / 255.0f;
}
template <> LM_HOST_DEVICE float scale<uint16_t>()
{
    return 1.0f / 65535.0f;
}
template <> LM_HOST_DEVICE float scale<float>()
{
    return 1.0f;
}

LM_HOST_DEVICE inline float lerp(float pA, float pB, float pT)
{
    return pA + pT * (pB - pA);
}

// Where a sample falls in a brick with borders: the voxel at or below it and its weights towards the next.
struct LmBrickPoint
{
    size_t offset;
    float fx, fy, fz;
};

#if !LM_RAY_CASTER_SSE2
// The point of brick-local voxel coordinates pLocal, each in [0, W].
LM_HOST_DEVICE inline LmBrickPoint brickPoint(unsigned int pSide, const LmVec3& pLocal)
{
    // Voxel i of the interior has its centre at local i - 0.5; brick coordinate c = local + 0.5.
    const float cx = pLocal.x + 0.5f, cy = pLocal.y + 0.5f, cz = pLocal.z + 0.5f;
    const unsigned int ix = static_cast<unsigned int>(cx), iy = static_cast<unsigned int>(cy),
                       iz = static_cast<unsigned int>(cz);
    return {(size_t(iz) * pSide + iy) * pSide + ix, cx - ix, cy - iy, cz - iz};
}
#endif

// Trilinear sample of a brick with borders.
template <typename T>
LM_HOST_DEVICE float sampleBrick(const T* pBrick, unsigned int pSide, const LmBrickPoint& pPoint)
{
    const T* v = pBrick + pPoint.offset;
    const size_t row = pSide, slice = size_t(pSide) * pSide;
    const float fx = pPoint.fx;
    const float x00 = lerp(float(v[0]), float(v[1]), fx);
    const float x10 = lerp(float(v[row]), float(v[row + 1]), fx);
    const float x01 = lerp(float(v[slice]), float(v[slice + 1]), fx);
    const float x11 = lerp(float(v[slice + row]), float(v[slice + row + 1]), fx);
    return lerp(lerp(x00, x10, pPoint.fy), lerp(x01, x11, pPoint.fy), pPoint.fz) * scale<T>();
}

#if LM_RAY_CASTER_SSE2
// The same sample for 8-bit voxels, four lerps at a time: the eight voxels load as four pairs, and each lane
// does what the scalar code does to its pair, so the result is the same to the bit.
template <> float sampleBrick<uint8_t>(const uint8_t* pBrick, unsigned int pSide, const LmBrickPoint& pPoint)
{
    const uint8_t* v = pBrick + pPoint.offset;
    const size_t row = pSide, slice = size_t(pSide) * pSide;
    uint16_t pairs[4];
    std::memcpy(&pairs[0], v, 2);
    std::memcpy(&pairs[1], v + row, 2);
    std::memcpy(&pairs[2], v + slice, 2);
    std::memcpy(&pairs[3], v + slice + row, 2);
    uint64_t bits;
    std::memcpy(&bits, pairs, sizeof bits);
    // Eight zero voxels give exactly zero.
    if (bits == 0)
        return 0.0f;
    const __m128i packed = _mm_cvtsi64_si128(static_cast<long long>(bits));
    // Lane i holds pair i: its first voxel in the low half, its second in the high half.
    const __m128i lanes = _mm_unpacklo_epi8(packed, _mm_setzero_si128());
    const __m128 first = _mm_cvtepi32_ps(_mm_and_si128(lanes, _mm_set1_epi32(0xffff)));
    const __m128 second = _mm_cvtepi32_ps(_mm_srli_epi32(lanes, 16));
    // (x00, x10, x01, x11)
    const __m128 x = _mm_add_ps(first, _mm_mul_ps(_mm_set1_ps(pPoint.fx), _mm_sub_ps(second, first)));
    // (x00, x01) and (x10, x11)
    const __m128 low = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 high = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 y = _mm_add_ps(low, _mm_mul_ps(_mm_set1_ps(pPoint.fy), _mm_sub_ps(high, low)));
    float yz[4];
    _mm_storeu_ps(yz, y);
    return lerp(yz[0], yz[1], pPoint.fz) * scale<uint8_t>();
}
#endif

// Asks the cache for a brick before its first sample: where a ray enters a brick its voxels are mostly not
// cached yet, and the samples' loads would otherwise wait for memory one after the other. Host code only.
template <typename T> LM_HOST_DEVICE inline void prefetchBrick(const T* pBrick, size_t pVoxels)
{
#if LM_RAY_CASTER_SSE2
    // Every 64-byte line the brick touches: bricks do not start on a line.
    const uintptr_t first = reinterpret_cast<uintptr_t>(pBrick) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(pBrick + pVoxels) - 1;
    for (uintptr_t line = first; line <= last; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
#else
    (void)pBrick;
    (void)pVoxels;
#endif
}

// Position of pValue in the table: entry pIndex and the weight pT of the entry after it.
LM_HOST_DEVICE inline void tablePosition(unsigned int pEntries, float pValue, unsigned int& pIndex, float& pT)
{
    // Written so that NaN, which a float channel may hold, reads as 0.
    const float value = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
    const float x = value * static_cast<float>(pEntries - 1);
    // x lies in [0, entries - 1]: the 32-bit conversions give what the unsigned ones would, faster.
    int i = static_cast<int>(x);
    if (i > static_cast<int>(pEntries) - 2)
        i = static_cast<int>(pEntries) - 2;
    pIndex = static_cast<unsigned int>(i);
    pT = x - static_cast<float>(i);
}

LM_HOST_DEVICE inline unsigned int cellIndex(float pCoordinate, unsigned int pCells)
{
    const float scaled = pCoordinate * static_cast<float>(pCells);
    if (!(scaled > 0.0f))
        return 0;
    const unsigned int index = static_cast<unsigned int>(scaled);
    return index < pCells ? index : pCells - 1;
}

template <typename T>
LM_HOST_DEVICE float4 march(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    float4 sum = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    float near, far;
    intersectUnitBox(pOrigin, pDirection, near, far);
    // A zero or non-finite direction never leaves the box, or never enters it.
    if (!(near < far) || !(far < cInfinity))
        return sum;

    const unsigned int level = pScene.level, width = pScene.brickWidth, side = width + 2;
    const size_t brickVoxels = size_t(side) * side * side;
    const unsigned int nodesPerAxis = 1u << level;
    const float cellSize = 1.0f / static_cast<float>(nodesPerAxis);
    const float resolution = static_cast<float>(nodesPerAxis) * static_cast<float>(width);
    const float step = 1.0f / resolution;
    const LmVec3 inverse = {1.0f / pDirection.x, 1.0f / pDirection.y, 1.0f / pDirection.z};
    const T* bricks = static_cast<const T*>(pScene.bricks);
    const bool corrected = pScene.opacityExponent != 1.0f;
    // Most samples in a brick beside empty space read 0; they add nothing when value 0 is transparent.
    const bool mapped = pScene.valueScale != 1.0f || pScene.valueOffset != 0.0f;
    const bool zeroIsClear = mapped || pScene.transfer[0].w == 0.0f;

#if LM_RAY_CASTER_SSE2
    __m128 total = _mm_setzero_ps();
    float opacity = 0.0f;
    const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 opacityLane = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
#endif
    size_t lastNode[cMaxModelLevels];
    uint32_t lastWord[cMaxModelLevels];
    for (unsigned int l = 0; l <= level; ++l)
        lastNode[l] = ~size_t(0);

    // Sample k lies at near + (k + 0.5) step.
    const float span = (far - near) / step;
    const int64_t samples = static_cast<int64_t>(ceilf(span - 0.5f));
    int64_t k = 0;
    while (k < samples)
    {
        float t = near + (static_cast<float>(k) + 0.5f) * step;
        LmVec3 p = {pOrigin.x + t * pDirection.x, pOrigin.y + t * pDirection.y, pOrigin.z + t * pDirection.z};

        // The rendered level's node first: a node with a brick has one in every coarser level too. For an
        // empty one, the coarsest empty node around the sample is skipped whole; a node's coordinates at
        // level l are those at the rendered level shifted right by the difference.
        const unsigned int fx = cellIndex(p.x, nodesPerAxis), fy = cellIndex(p.y, nodesPerAxis),
                           fz = cellIndex(p.z, nodesPerAxis);
        const uint32_t word = pScene.nodes[level][(size_t(fz) * nodesPerAxis + fy) * nodesPerAxis + fx];
        const unsigned int nx = fx, ny = fy, nz = fz;
        if (word == 0)
        {
            for (unsigned int l = 0; l <= level; ++l)
            {
                const unsigned int n = 1u << l;
                const unsigned int cx = fx >> (level - l), cy = fy >> (level - l), cz = fz >> (level - l);
                // Consecutive samples mostly stay in the coarser nodes of the sample before.
                const size_t node = (size_t(cz) * n + cy) * n + cx;
                if (node != lastNode[l])
                {
                    lastNode[l] = node;
                    lastWord[l] = pScene.nodes[l][node];
                }
                if (lastWord[l] == 0 || l == level)
                {
                    const float size = 1.0f / static_cast<float>(n);
                    const LmVec3 low = {cx * size, cy * size, cz * size};
                    const float exit = cellExit(pOrigin, inverse, pDirection, low, size);
                    const int64_t next = ceilToInt((exit - near) * resolution - 0.5f);
                    k = greater(k + 1, lesser(next, samples));
                    break;
                }
            }
            continue;
        }

        // Every sample inside this node reads its brick. Samples are one voxel apart, so in the brick's voxel
        // coordinates each step adds the direction itself.
        const T* brick = bricks + size_t(word & 0x3fffffffu) * brickVoxels;
        prefetchBrick(brick, brickVoxels);
        const LmVec3 low = {nx * cellSize, ny * cellSize, nz * cellSize};
        const float exit = cellExit(pOrigin, inverse, pDirection, low, cellSize);
        const int64_t end = greater(k + 1, lesser(samples, ceilToInt((exit - near) * resolution - 0.5f)));
        const float maxLocal = static_cast<float>(width);
        LmVec3 local = {(p.x - low.x) * resolution, (p.y - low.y) * resolution, (p.z - low.z) * resolution};
#if LM_RAY_CASTER_SSE2
        // The lanes x, y, z do the scalar code's clamps, steps and roundings.
        const __m128 zero = _mm_setzero_ps(), limit = _mm_set1_ps(maxLocal), half = _mm_set1_ps(0.5f);
        const __m128 advance = _mm_setr_ps(pDirection.x, pDirection.y, pDirection.z, 0.0f);
        __m128 position = _mm_setr_ps(local.x, local.y, local.z, 0.0f);
#endif
        for (; k < end; ++k)
        {
#if LM_RAY_CASTER_SSE2
            const __m128 c = _mm_add_ps(_mm_min_ps(_mm_max_ps(position, zero), limit), half);
            position = _mm_add_ps(position, advance);
            const __m128i whole = _mm_cvttps_epi32(c);
            alignas(16) float fraction[4];
            alignas(16) int32_t voxel[4];
            _mm_store_ps(fraction, _mm_sub_ps(c, _mm_cvtepi32_ps(whole)));
            _mm_store_si128(reinterpret_cast<__m128i*>(voxel), whole);
            const int sideVoxels = static_cast<int>(side);
            const LmBrickPoint point = {
                static_cast<size_t>((voxel[2] * sideVoxels + voxel[1]) * sideVoxels + voxel[0]), fraction[0],
                fraction[1], fraction[2]};
#else
            const LmBrickPoint point = brickPoint(side, {lesser(greater(local.x, 0.0f), maxLocal),
                                                         lesser(greater(local.y, 0.0f), maxLocal),
                                                         lesser(greater(local.z, 0.0f), maxLocal)});
            local.x += pDirection.x;
            local.y += pDirection.y;
            local.z += pDirection.z;
#endif
            const float value = sampleBrick(brick, side, point);
            if (value == 0.0f && zeroIsClear)
                continue;
            // Opacity first: the colour of a transparent sample is never needed.
            unsigned int entry;
            float between;
            tablePosition(pScene.transferEntries, value * pScene.valueScale + pScene.valueOffset, entry,
                          between);
#if LM_RAY_CASTER_SSE2
            // The entry's four components interpolate at once; opacity is the last lane. The sum gains weight
            // times (r, g, b, 1), which adds weight itself to its opacity.
            const __m128 a = _mm_loadu_ps(&pScene.transfer[entry].x);
            const __m128 b = _mm_loadu_ps(&pScene.transfer[entry + 1].x);
            const __m128 colour = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(between), _mm_sub_ps(b, a)));
            float alpha = _mm_cvtss_f32(_mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3)));
            if (alpha > 0.0f)
            {
                if (corrected)
                    alpha = 1.0f - powf(1.0f - alpha, pScene.opacityExponent);
                const float weight = (1.0f - opacity) * alpha;
                const __m128 gain = _mm_or_ps(_mm_and_ps(colour, colourLanes), opacityLane);
                total = _mm_add_ps(total, _mm_mul_ps(_mm_set1_ps(weight), gain));
                opacity = _mm_cvtss_f32(_mm_shuffle_ps(total, total, _MM_SHUFFLE(3, 3, 3, 3)));
                if (opacity >= cOpaque)
                    break;
            }
#else
            const float4& a = pScene.transfer[entry];
            const float4& b = pScene.transfer[entry + 1];
            float alpha = lerp(a.w, b.w, between);
            if (alpha > 0.0f)
            {
                if (corrected)
                    alpha = 1.0f - powf(1.0f - alpha, pScene.opacityExponent);
                const float weight = (1.0f - sum.w) * alpha;
                sum.x += weight * lerp(a.x, b.x, between);
                sum.y += weight * lerp(a.y, b.y, between);
                sum.z += weight * lerp(a.z, b.z, between);
                sum.w += weight;
                if (sum.w >= cOpaque)
                    return sum;
            }
#endif
        }
#if LM_RAY_CASTER_SSE2
        if (opacity >= cOpaque)
            break;
#endif
    }
#if LM_RAY_CASTER_SSE2
    _mm_storeu_ps(&sum.x, total);
#endif
    return sum;
}

} // namespace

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
        return march<uint8_t>(pScene, pOrigin, pDirection);
    case eScalarUInt16:
        return march<uint16_t>(pScene, pOrigin, pDirection);
    case eScalarFloat:
        break;
    }
    return march<float>(pScene, pOrigin, pDirection);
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
    LmVec3 cubeOrigin, cubeDirection;
    const bool inCube = toCube(pScene, pOrigin, pDirection, cubeOrigin, cubeDirection);
    float near, far;
    intersectUnitBox(inCube ? cubeOrigin : pOrigin, inCube ? cubeDirection : pDirection, near, far);
    if (!(near < far) || !(far < cInfinity))
        return 0;
    const float step =
        1.0f / (static_cast<float>(1u << pScene.level) * static_cast<float>(pScene.brickWidth));
    return static_cast<uint64_t>(greater(0.0f, ceilf((far - near) / step - 0.5f)));
}

} // namespace LmApp
