#pragma once
// The compositor of the ray march with SSE2, for host code: LmRayCompositor's work four lanes at a time
// (the position's three axes, the eight voxels of an 8-bit sample as four pairs, a transfer entry's four
// components). Each lane does what the scalar code does to its component, in the same order, so the two
// give the same image to the bit. Defined where the host has SSE2 and the source is not built as CUDA;
// LM_RAY_COMPOSITOR_SSE2 tells which.

#if defined(__SSE2__) && !defined(__CUDACC__)
#define LM_RAY_COMPOSITOR_SSE2 1

#include <apps/lumarith/render/LmBrickSampler.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayMath.h>
#include <apps/lumarith/render/LmRayShader.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace LmApp
{

// The trilinear sample of the SSE2 compositor at the voxel pOffset of a brick, with the weights towards the
// next voxels in the lanes x, y, z of pFraction: the scalar one, but for 8-bit voxels, whose eight voxels
// load as four pairs, each lane lerping its pair as the scalar code does.
template <typename T> struct LmSse2BrickSample
{
    static float sample(const T* pBrick, unsigned int pSide, uint64_t pOffset, __m128 pFraction)
    {
        alignas(16) float fraction[4];
        _mm_store_ps(fraction, pFraction);
        return LmBrickSampler::sample(pBrick, pSide, {pOffset, fraction[0], fraction[1], fraction[2]});
    }
};

template <> struct LmSse2BrickSample<uint8_t>
{
    static float sample(const uint8_t* pBrick, unsigned int pSide, uint64_t pOffset, __m128 pFraction)
    {
        const uint8_t* v = pBrick + pOffset;
        const uint64_t row = pSide, slice = uint64_t(pSide) * pSide;
        // The pairs gathered in a register: through memory, the four small stores would wait to be read back
        // as one.
        const uint64_t bits =
            pair(v) | pair(v + row) << 16 | pair(v + slice) << 32 | pair(v + slice + row) << 48;
        // Eight zero voxels give exactly zero.
        if (bits == 0)
            return 0.0f;
        const __m128i packed = _mm_cvtsi64_si128(static_cast<long long>(bits));
        // Lane i holds pair i: its first voxel in the low half, its second in the high half.
        const __m128i lanes = _mm_unpacklo_epi8(packed, _mm_setzero_si128());
        const __m128 first = _mm_cvtepi32_ps(_mm_and_si128(lanes, _mm_set1_epi32(0xffff)));
        const __m128 second = _mm_cvtepi32_ps(_mm_srli_epi32(lanes, 16));
        // (x00, x10, x01, x11)
        const __m128 fx = _mm_shuffle_ps(pFraction, pFraction, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 x = _mm_add_ps(first, _mm_mul_ps(fx, _mm_sub_ps(second, first)));
        // (x00, x01) and (x10, x11)
        const __m128 low = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 high = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 fy = _mm_shuffle_ps(pFraction, pFraction, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 y = _mm_add_ps(low, _mm_mul_ps(fy, _mm_sub_ps(high, low)));
        const float fz = _mm_cvtss_f32(_mm_shuffle_ps(pFraction, pFraction, _MM_SHUFFLE(2, 2, 2, 2)));
        return LmRayMath::lerp(_mm_cvtss_f32(y), _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1))),
                               fz) *
               LmVoxelScale<uint8_t>::value();
    }

private:
    // Voxels pVoxel[0] and pVoxel[1] as the low and high byte.
    static uint64_t pair(const uint8_t* pVoxel)
    {
        uint16_t bits;
        std::memcpy(&bits, pVoxel, 2);
        return bits;
    }
};

// Lit selects the shading at compile time, so that the unlit march carries none of it.
template <typename T, bool Lit> class LmRayCompositorSse2
{
public:
    LmRayCompositorSse2(const LmRayCastScene& pScene, const LmVec3& pDirection)
        : _transfer(pScene.transfer), _lastValue(static_cast<float>(pScene.transferEntries - 1)),
          _lastIndex(static_cast<int>(pScene.transferEntries) - 2), _side(pScene.brickWidth + 2),
          _brickVoxels(SlVoxelizer::LmLevelFormat::getBrickVoxelCount(pScene.brickWidth)),
          _exponent(pScene.opacityExponent), _corrected(pScene.opacityExponent != 1.0f),
          _zeroIsClear(zeroIsClear(pScene)), _valueScale(pScene.valueScale), _valueOffset(pScene.valueOffset),
          _limit(_mm_set1_ps(static_cast<float>(pScene.brickWidth))),
          _advance(_mm_setr_ps(pDirection.x, pDirection.y, pDirection.z, 0.0f)), _shader(pScene, pDirection),
          _total(_mm_setzero_ps()), _opacity(0.0f)
    {
    }

    LM_RAY_INLINE bool compositeBrick(const T* pBrick, const LmVec3& pLocal, int64_t pCount)
    {
        prefetch(pBrick);
        return Lit ? compositeShadedBrick(pBrick, pLocal, pCount)
                   : compositeUnlitBrick(pBrick, pLocal, pCount);
    }

    LM_RAY_INLINE bool compositeUnlitBrick(const T* pBrick, const LmVec3& pLocal, int64_t pCount)
    {
        const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        __m128 position = _mm_setr_ps(pLocal.x, pLocal.y, pLocal.z, 0.0f);
        for (int64_t i = 0; i < pCount; ++i)
        {
            // The scalar code's clamps, steps and roundings, on the lanes x, y, z.
            const __m128 c = _mm_add_ps(_mm_min_ps(_mm_max_ps(position, zero), _limit), half);
            position = _mm_add_ps(position, _advance);
            const __m128i whole = _mm_cvttps_epi32(c);
            const float value = sample(pBrick, offset(whole), _mm_sub_ps(c, _mm_cvtepi32_ps(whole)));
            if (value == 0.0f && _zeroIsClear)
                continue;
            if (!composite(value))
                return false;
        }
        return true;
    }

    bool compositeShadedBrick(const T* pBrick, LmVec3 pLocal, int64_t pCount)
    {
        const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        __m128 position = _mm_setr_ps(pLocal.x, pLocal.y, pLocal.z, 0.0f);
        for (int64_t i = 0; i < pCount; ++i)
        {
            const __m128 clamped = _mm_min_ps(_mm_max_ps(position, zero), _limit);
            const __m128 c = _mm_add_ps(clamped, half);
            position = _mm_add_ps(position, _advance);
            const __m128i whole = _mm_cvttps_epi32(c);
            const float value = sample(pBrick, offset(whole), _mm_sub_ps(c, _mm_cvtepi32_ps(whole)));
            if (value == 0.0f && _zeroIsClear)
                continue;
            alignas(16) float at[4];
            _mm_store_ps(at, clamped);
            if (!compositeShaded(value, pBrick, {at[0], at[1], at[2]}))
                return false;
        }
        return true;
    }

    bool compositeShaded(float pValue, const T* pBrick, const LmVec3& pLocal)
    {
        return blend<true>(pValue, pBrick, pLocal);
    }

    bool compositeEmpty(int64_t pCount)
    {
        if (_zeroIsClear)
            return true;
        if (pCount == 1)
            return composite(0.0f);
        const __m128 colour = _mm_loadu_ps(&_transfer[0].x);
        const float alpha = _mm_cvtss_f32(_mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3)));
        add(colour, LmRayMath::runWeight(opacity(alpha), 1.0f - _opacity, pCount));
        return _opacity < LmRayMath::cOpaque;
    }

    bool composite(float pValue) { return blend<false>(pValue, nullptr, {}); }

    float4 result() const
    {
        float4 sum;
        _mm_storeu_ps(&sum.x, _total);
        return sum;
    }

private:
    // One sample of value pValue through the table, its colour lit when Shaded by the gradient at pLocal of
    // pBrick. The entry's four components interpolate at once; opacity is the last lane.
    template <bool Shaded> LM_RAY_INLINE bool blend(float pValue, const T* pBrick, const LmVec3& pLocal)
    {
        unsigned int entry;
        float t;
        LmRayMath::tablePosition(_lastValue, _lastIndex, pValue * _valueScale + _valueOffset, entry, t);
        const __m128 a = _mm_loadu_ps(&_transfer[entry].x);
        const __m128 b = _mm_loadu_ps(&_transfer[entry + 1].x);
        __m128 colour = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t), _mm_sub_ps(b, a)));
        const float alpha = _mm_cvtss_f32(_mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3)));
        if (!(alpha > 0.0f))
            return true;
        if constexpr (Shaded)
        {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, colour);
            _shader.shade(LmRayShader::gradient(pBrick, _side, pLocal), lanes[0], lanes[1], lanes[2]);
            colour = _mm_load_ps(lanes);
        }
        add(colour, (1.0f - _opacity) * opacity(alpha));
        return _opacity < LmRayMath::cOpaque;
    }

    float opacity(float pAlpha) const { return _corrected ? 1.0f - powf(1.0f - pAlpha, _exponent) : pAlpha; }

    // The sum gains pWeight times (r, g, b, 1) of pColour, which adds the weight itself to its opacity. The
    // opacity, which the next sample's weight waits for, is kept as a scalar beside the sum's last lane: the
    // same sum of the same terms, without the round trip through the vector on the march's critical path.
    void add(__m128 pColour, float pWeight)
    {
        const __m128 colourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 gain = _mm_or_ps(_mm_and_ps(pColour, colourLanes), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
        _total = _mm_add_ps(_total, _mm_mul_ps(_mm_set1_ps(pWeight), gain));
        _opacity += pWeight;
    }

    float sample(const T* pBrick, uint64_t pOffset, __m128 pFraction) const
    {
        return LmSse2BrickSample<T>::sample(pBrick, _side, pOffset, pFraction);
    }

    // The number of the voxel whose brick coordinates are the lanes x, y, z of pWhole. A brick may hold more
    // voxels than 32 bits can number; the clamp keeps the coordinates positive.
    uint64_t offset(__m128i pWhole) const
    {
        const uint64_t side = _side;
        const uint32_t x = static_cast<uint32_t>(_mm_cvtsi128_si32(pWhole)),
                       y = static_cast<uint32_t>(
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(pWhole, _MM_SHUFFLE(1, 1, 1, 1)))),
                       z = static_cast<uint32_t>(
                           _mm_cvtsi128_si32(_mm_shuffle_epi32(pWhole, _MM_SHUFFLE(2, 2, 2, 2))));
        return (uint64_t(z) * side + y) * side + x;
    }

    // Asks the cache for every 64-byte line of a brick before its first sample: where a ray enters a brick
    // its voxels are mostly not cached yet, and the samples' loads would otherwise wait one after the other.
    // A brick larger than a core's first-level cache is left to the hardware's own prefetching: a ray
    // reads a thin line of it.
    void prefetch(const T* pBrick) const
    {
        if (_brickVoxels * sizeof(T) > cPrefetchBytes)
            return;
        // Bricks do not start on a line.
        const uintptr_t first = reinterpret_cast<uintptr_t>(pBrick) & ~uintptr_t(63);
        const uintptr_t last = reinterpret_cast<uintptr_t>(pBrick + _brickVoxels) - 1;
        for (uintptr_t line = first; line <= last; line += 64)
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    }

    static constexpr uint64_t cPrefetchBytes = 32 * 1024;

    const float4* _transfer;
    // The table's last entry as a value and as an index of the entry before it (LmRayMath::tablePosition).
    float _lastValue;
    int _lastIndex;
    unsigned int _side;
    uint64_t _brickVoxels;
    float _exponent;
    bool _corrected;
    // Zero voxels are empty space: clear when value 0 is, and whenever the values are mapped.
    bool _zeroIsClear;
    float _valueScale;
    float _valueOffset;
    __m128 _limit;
    __m128 _advance;
    LmRayShader _shader;
    __m128 _total;
    float _opacity;
};

} // namespace LmApp

#else
#define LM_RAY_COMPOSITOR_SSE2 0
#endif
