#pragma once
// The interval generator of the ray march: walks a ray through the node words of the rendered level and of
// the coarser ones and yields, in order along the ray, the segments of samples to composite: runs of samples
// inside one node with a brick, and runs that lie in empty space, skipped whole through the coarsest empty
// node around them. Sample k lies at near + (k + 0.5) step, one voxel of the rendered level apart from the
// ray's entry into the unit cube, so how space is skipped changes no sample.
//
// Where empty space adds nothing to the ray (zeroIsClear), its runs are passed over without being yielded:
// a ray through a hollow or sparse volume crosses many empty nodes in a row.
//
// A sample blends the eight voxels around it, which reach half a voxel beyond its node: an empty node
// within half a voxel of non-zero voxels has a brick of its own when the model is loaded (LmShellBricks),
// so every sample reads the brick of the node it lies in, and a node without one is 0 all along.
//
// Defined in this header, as the compositors are: the march inlines them into one loop per voxel type.

#include <apps/lumarith/render/LmEmptyDistances.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRayMath.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>

namespace LmApp
{

struct LmRaySegment
{
    enum Kind
    {
        eBrick, // samples of one brick
        eEmpty  // samples in empty space: value 0 all along
    };
    Kind kind;
    int64_t begin; // first sample
    int64_t count; // samples, at least 1
    // A brick segment: the brick's index in the rendered level, and the first sample's position in the
    // brick's voxel coordinates (0 to W across the node); each later sample adds the ray direction.
    uint64_t brick;
    LmVec3 local;
};

class LmRayIntervals
{
public:
    LM_HOST_DEVICE LmRayIntervals(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                  const LmVec3& pDirection);

    // The next segment along the ray; false when the ray has left the model.
    LM_HOST_DEVICE bool next(LmRaySegment& pSegment);

    // Samples along the ray inside the model, skipped ones included.
    LM_HOST_DEVICE int64_t samples() const { return _samples; }

private:
    LM_HOST_DEVICE LmVec3 position(int64_t pSample) const;
    // Where the ray leaves the cell [pLow, pLow + pSize) on every axis.
    LM_HOST_DEVICE float cellExit(const LmVec3& pLow, float pSize) const;
    // The first sample at or after parameter pT.
    LM_HOST_DEVICE int64_t firstSampleFrom(float pT) const;
    LM_HOST_DEVICE static unsigned int cellIndex(float pCoordinate, unsigned int pCells);
    // The run of empty space from sample pSample on, which lies in the empty node (pX, pY, pZ), number
    // pNode, of the rendered level: up to the exit of the cube of empty nodes around it, or of the coarsest
    // empty node around it.
    LM_HOST_DEVICE void skipEmptySpace(LmRaySegment& pSegment, int64_t pSample, unsigned int pX,
                                       unsigned int pY, unsigned int pZ, uint64_t pNode);

    const uint32_t* const* _nodes;
    // Where empty space adds nothing to the ray, how far it reaches from each node towards the ray's
    // octant (LmEmptyDistances); else null, as runs of empty space then keep the octree's lengths.
    const uint8_t* _emptyDistances;
    unsigned int _level;
    unsigned int _nodesPerAxis;
    float _cellSize;
    float _resolution;
    float _near;
    float _step;
    LmVec3 _origin;
    LmVec3 _direction;
    LmVec3 _inverse;
    bool _everySample;
    bool _yieldsEmpty;
    int64_t _samples;
    int64_t _next;
};

LM_HOST_DEVICE inline LmRayIntervals::LmRayIntervals(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                                     const LmVec3& pDirection)
    : _nodes(pScene.nodes), _emptyDistances(nullptr), _level(pScene.level), _nodesPerAxis(1u << pScene.level),
      _cellSize(1.0f / static_cast<float>(1u << pScene.level)),
      _resolution(static_cast<float>(1u << pScene.level) * static_cast<float>(pScene.brickWidth)),
      _near(0.0f), _step(0.0f), _origin(pOrigin),
      _direction(pDirection), _inverse{1.0f / pDirection.x, 1.0f / pDirection.y, 1.0f / pDirection.z},
      _everySample(pScene.everySample), _yieldsEmpty(true), _samples(0), _next(0)
{
    // A ray with a NaN in it would march with positions of no voxel.
    const float finite = pOrigin.x * 0.0f + pOrigin.y * 0.0f + pOrigin.z * 0.0f + pDirection.x * 0.0f +
                         pDirection.y * 0.0f + pDirection.z * 0.0f;
    if (finite != 0.0f)
        return;
    float far;
    LmRayMath::intersectBox(pOrigin, pDirection, _inverse, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, _near,
                            far);
    // A zero direction never leaves the box, or never enters it.
    if (!(_near < far) || !(far < LmRayMath::cInfinity))
        return;
    _step = 1.0f / _resolution;
    const float span = (far - _near) / _step;
    _samples = LmRayMath::ceilToInt(span - 0.5f);
    // How empty space is passed over, set up for the rays that enter the model only.
    const bool clear = zeroIsClear(pScene);
    _yieldsEmpty = _everySample || !clear;
    if (clear && pScene.emptyDistances != nullptr)
        _emptyDistances = LmEmptyDistances::octantTable(pScene.emptyDistances, _level, pDirection);
}

LM_HOST_DEVICE LM_RAY_INLINE LmVec3 LmRayIntervals::position(int64_t pSample) const
{
    const float t = _near + (static_cast<float>(pSample) + 0.5f) * _step;
    return {_origin.x + t * _direction.x, _origin.y + t * _direction.y, _origin.z + t * _direction.z};
}

LM_HOST_DEVICE LM_RAY_INLINE float LmRayIntervals::cellExit(const LmVec3& pLow, float pSize) const
{
    using LmRayMath::lesser;
    float exit = LmRayMath::cInfinity;
    if (_direction.x > 0.0f)
        exit = lesser(exit, (pLow.x + pSize - _origin.x) * _inverse.x);
    else if (_direction.x < 0.0f)
        exit = lesser(exit, (pLow.x - _origin.x) * _inverse.x);
    if (_direction.y > 0.0f)
        exit = lesser(exit, (pLow.y + pSize - _origin.y) * _inverse.y);
    else if (_direction.y < 0.0f)
        exit = lesser(exit, (pLow.y - _origin.y) * _inverse.y);
    if (_direction.z > 0.0f)
        exit = lesser(exit, (pLow.z + pSize - _origin.z) * _inverse.z);
    else if (_direction.z < 0.0f)
        exit = lesser(exit, (pLow.z - _origin.z) * _inverse.z);
    return exit;
}

LM_HOST_DEVICE LM_RAY_INLINE int64_t LmRayIntervals::firstSampleFrom(float pT) const
{
    return LmRayMath::ceilToInt((pT - _near) * _resolution - 0.5f);
}

LM_HOST_DEVICE LM_RAY_INLINE unsigned int LmRayIntervals::cellIndex(float pCoordinate, unsigned int pCells)
{
    const float scaled = pCoordinate * static_cast<float>(pCells);
    if (!(scaled > 0.0f))
        return 0;
    const unsigned int index = static_cast<unsigned int>(scaled);
    return index < pCells ? index : pCells - 1;
}

LM_HOST_DEVICE LM_RAY_INLINE bool LmRayIntervals::next(LmRaySegment& pSegment)
{
    using LmRayMath::greater;
    using LmRayMath::lesser;
    int64_t k;
    LmVec3 p;
    unsigned int fx, fy, fz;
    uint32_t word;
    for (;;)
    {
        k = _next;
        if (k >= _samples)
            return false;
        p = position(k);
        // The rendered level's node first: a node with a brick has one in every coarser level too.
        fx = cellIndex(p.x, _nodesPerAxis);
        fy = cellIndex(p.y, _nodesPerAxis);
        fz = cellIndex(p.z, _nodesPerAxis);
        const uint64_t node = (uint64_t(fz) * _nodesPerAxis + fy) * _nodesPerAxis + fx;
        word = _nodes[_level][node];
        if (word != 0)
            break;
        skipEmptySpace(pSegment, k, fx, fy, fz, node);
        if (_yieldsEmpty)
            return true;
    }
    // Every sample inside this node reads its brick.
    const LmVec3 low = {fx * _cellSize, fy * _cellSize, fz * _cellSize};
    _next = greater(k + 1, lesser(_samples, firstSampleFrom(cellExit(low, _cellSize))));
    pSegment.kind = LmRaySegment::eBrick;
    pSegment.begin = k;
    pSegment.count = _next - k;
    pSegment.brick = SlVoxelizer::LmLevelFormat::getBrickIndex(word);
    pSegment.local = {(p.x - low.x) * _resolution, (p.y - low.y) * _resolution, (p.z - low.z) * _resolution};
    return true;
}

LM_HOST_DEVICE LM_RAY_INLINE void LmRayIntervals::skipEmptySpace(LmRaySegment& pSegment, int64_t pSample,
                                                                 unsigned int pX, unsigned int pY,
                                                                 unsigned int pZ, uint64_t pNode)
{
    using LmRayMath::greater;
    using LmRayMath::lesser;
    pSegment.kind = LmRaySegment::eEmpty;
    pSegment.begin = pSample;
    // Without skipping, the run is the sample alone.
    if (_everySample)
    {
        _next = pSample + 1;
        pSegment.count = 1;
        return;
    }
    const unsigned int reach = _emptyDistances != nullptr ? _emptyDistances[pNode] : 1u;
    float exit;
    if (reach > 1)
    {
        // The cube of reach³ empty nodes from this one towards the ray's octant: the run goes on to its far
        // side, whose faces lie on the level's node grid as exactly as the octree's.
        const float size = static_cast<float>(reach) * _cellSize;
        const float back = static_cast<float>(reach - 1);
        exit = cellExit({(_direction.x < 0.0f ? pX - back : pX) * _cellSize,
                         (_direction.y < 0.0f ? pY - back : pY) * _cellSize,
                         (_direction.z < 0.0f ? pZ - back : pZ) * _cellSize},
                        size);
    }
    else
    {
        // The coarsest empty node around the sample is skipped whole; a node's coordinates at level l are
        // those at the rendered level shifted right by the difference. A node with a brick has one in every
        // coarser level, so the empty levels around a sample are the finest ones up to the coarsest empty
        // node: the walk goes up from the rendered level, as beside a brick the node one level up mostly
        // holds one.
        unsigned int l = _level;
        while (l > 0)
        {
            const unsigned int n = 1u << (l - 1), shift = _level - (l - 1);
            if (_nodes[l - 1][(uint64_t(pZ >> shift) * n + (pY >> shift)) * n + (pX >> shift)] != 0)
                break;
            --l;
        }
        const unsigned int shift = _level - l;
        // 1 / 2^l, as exact as the division and without it.
        const float size = _cellSize * static_cast<float>(1u << shift);
        exit = cellExit({(pX >> shift) * size, (pY >> shift) * size, (pZ >> shift) * size}, size);
    }
    _next = greater(pSample + 1, lesser(firstSampleFrom(exit), _samples));
    pSegment.count = _next - pSample;
}

} // namespace LmApp
