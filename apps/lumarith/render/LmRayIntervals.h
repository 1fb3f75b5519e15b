#pragma once
// The interval generator of the ray march: walks a ray through the node words of the rendered level and of
// the coarser ones and yields, in order along the ray, the segments of samples to composite: runs of samples
// inside one node with a brick, and runs that lie in empty space, skipped whole through the coarsest empty
// node around them. Sample k lies at near + (k + 0.5) step, one voxel of the rendered level apart from the
// ray's entry into the unit cube, so how space is skipped changes no sample.
//
// A sample blends the eight voxels around it, which reach half a voxel beyond its node: within half a voxel
// of an empty node's faces the volume is not 0 where a neighbour has a brick. Only the empty node shrunk by
// half a voxel is empty space; a sample in the shell around it reads the brick of a node that its eight
// voxels touch, whose border holds the empty node's zeros, or is 0 when none of them has a brick.
//
// Defined in this header, as the compositors are: the march inlines them into one loop per voxel type.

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
        eBrick,  // samples of one brick
        eBeside, // one sample of a brick that lies up to half a voxel outside the brick's node
        eEmpty   // samples in empty space: value 0 all along
    };
    Kind kind;
    int64_t begin; // first sample
    int64_t count; // samples, at least 1
    // A brick segment: the brick's index in the rendered level, and the first sample's position in the
    // brick's voxel coordinates (0 to W across the node, -1/2 to W + 1/2 for a sample beside it); each later
    // sample adds the ray direction.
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
    // How long the ray takes to cross half a voxel of the rendered level along an axis where its direction
    // has the component pComponent; 0 along it.
    LM_HOST_DEVICE static float halfVoxelTime(const LmRayCastScene& pScene, float pComponent);
    // Sample pSample lies in the empty node (pX, pY, pZ) of the rendered level, inside the empty node of
    // level pLevel around it: the region's samples up to its exit, and among them those inside it shrunk by
    // half a voxel. Without skipping, the region is the sample alone.
    LM_HOST_DEVICE void enterEmptyRegion(int64_t pSample, unsigned int pX, unsigned int pY, unsigned int pZ,
                                         unsigned int pLevel);
    // Where the ray enters and leaves the slab [pLow, pLow + pSize) of one axis (the whole line when it runs
    // along it).
    LM_HOST_DEVICE static void crossing(float pLow, float pSize, float pOrigin, float pDirection,
                                        float pInverse, float& pEntry, float& pExit);
    // Sample pSample of the region's shell: true with a sample of a brick whose node its eight voxels touch,
    // false when none of them has a brick and the sample is 0.
    LM_HOST_DEVICE bool besideEmptyRegion(int64_t pSample, LmRaySegment& pSegment) const;
    // The node of the rendered level at pAt (in nodes) on one axis, and the side (-1, 1) of the other node
    // that a sample there reaches into, or 0.
    LM_HOST_DEVICE int reachSide(float pAt, int& pNode) const;
    LM_HOST_DEVICE bool isInRegion(int pX, int pY, int pZ) const;
    // True with the sample pSample at pPosition of the brick of node (pX, pY, pZ) if that node lies outside
    // the region and has one.
    LM_HOST_DEVICE bool brickBeside(int pX, int pY, int pZ, const LmVec3& pPosition, int64_t pSample,
                                    LmRaySegment& pSegment) const;
    // The next segment from sample pSample on, which lies in an empty region, or in the empty node
    // (pX, pY, pZ) of the rendered level when it starts a new one.
    LM_HOST_DEVICE bool nextInEmptySpace(LmRaySegment& pSegment, int64_t pSample, unsigned int pX,
                                         unsigned int pY, unsigned int pZ);

    const uint32_t* const* _nodes;
    unsigned int _level;
    unsigned int _nodesPerAxis;
    float _cellSize;
    float _resolution;
    float _halfVoxelInNodes; // half a voxel in units of the rendered level's nodes
    float _near;
    float _step;
    LmVec3 _origin;
    LmVec3 _direction;
    LmVec3 _inverse;
    LmVec3 _halfVoxelTime; // how long the ray takes to cross half a voxel along each axis
    bool _everySample;
    int64_t _samples;
    int64_t _next;
    // The empty region being crossed: its samples end at _regionEnd, those from _innerBegin to _innerEnd
    // are empty space; its nodes of the rendered level run from _regionLow to _regionHigh on every axis.
    int64_t _regionEnd;
    int64_t _innerBegin;
    int64_t _innerEnd;
    int _regionLow[3];
    int _regionHigh[3];
    // A sample beside the region found while its empty samples before it were gathered.
    bool _besidePending;
    LmRaySegment _beside;
    // Consecutive samples mostly stay in the coarser nodes of the sample before.
    uint64_t _lastNode[cMaxModelLevels];
    uint32_t _lastWord[cMaxModelLevels];
};

LM_HOST_DEVICE inline LmRayIntervals::LmRayIntervals(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                                     const LmVec3& pDirection)
    : _nodes(pScene.nodes), _level(pScene.level), _nodesPerAxis(1u << pScene.level),
      _cellSize(1.0f / static_cast<float>(1u << pScene.level)),
      _resolution(static_cast<float>(1u << pScene.level) * static_cast<float>(pScene.brickWidth)),
      _halfVoxelInNodes(0.5f / static_cast<float>(pScene.brickWidth)), _near(0.0f), _step(0.0f),
      _origin(pOrigin),
      _direction(pDirection), _inverse{1.0f / pDirection.x, 1.0f / pDirection.y, 1.0f / pDirection.z},
      _halfVoxelTime{halfVoxelTime(pScene, pDirection.x), halfVoxelTime(pScene, pDirection.y),
                     halfVoxelTime(pScene, pDirection.z)},
      _everySample(pScene.everySample), _samples(0), _next(0), _regionEnd(0), _innerBegin(0),
      _innerEnd(0), _regionLow{0, 0, 0}, _regionHigh{0, 0, 0}, _besidePending(false), _beside()
{
    // A ray with a NaN in it would march with positions of no voxel.
    const float finite = pOrigin.x * 0.0f + pOrigin.y * 0.0f + pOrigin.z * 0.0f + pDirection.x * 0.0f +
                         pDirection.y * 0.0f + pDirection.z * 0.0f;
    if (finite != 0.0f)
        return;
    float far;
    LmRayMath::intersectBox(pOrigin, pDirection, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, _near, far);
    // A zero direction never leaves the box, or never enters it.
    if (!(_near < far) || !(far < LmRayMath::cInfinity))
        return;
    _step = 1.0f / _resolution;
    const float span = (far - _near) / _step;
    _samples = static_cast<int64_t>(ceilf(span - 0.5f));
    for (unsigned int l = 0; l <= _level; ++l)
        _lastNode[l] = ~uint64_t(0);
}

LM_HOST_DEVICE inline float LmRayIntervals::halfVoxelTime(const LmRayCastScene& pScene, float pComponent)
{
    const float voxels = static_cast<float>(1u << pScene.level) * static_cast<float>(pScene.brickWidth);
    return pComponent != 0.0f ? 0.5f / (voxels * fabsf(pComponent)) : 0.0f;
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

LM_HOST_DEVICE LM_RAY_INLINE void LmRayIntervals::crossing(float pLow, float pSize, float pOrigin,
                                                           float pDirection, float pInverse, float& pEntry,
                                                           float& pExit)
{
    if (pDirection > 0.0f)
    {
        pEntry = (pLow - pOrigin) * pInverse;
        pExit = (pLow + pSize - pOrigin) * pInverse;
    }
    else if (pDirection < 0.0f)
    {
        pEntry = (pLow + pSize - pOrigin) * pInverse;
        pExit = (pLow - pOrigin) * pInverse;
    }
    else
    {
        pEntry = -LmRayMath::cInfinity;
        pExit = LmRayMath::cInfinity;
    }
}

LM_HOST_DEVICE inline void LmRayIntervals::enterEmptyRegion(int64_t pSample, unsigned int pX, unsigned int pY,
                                                            unsigned int pZ, unsigned int pLevel)
{
    using LmRayMath::greater;
    using LmRayMath::lesser;
    const unsigned int shift = _level - pLevel, last = (1u << shift) - 1;
    const unsigned int x = pX >> shift, y = pY >> shift, z = pZ >> shift;
    _regionLow[0] = static_cast<int>(x << shift);
    _regionLow[1] = static_cast<int>(y << shift);
    _regionLow[2] = static_cast<int>(z << shift);
    _regionHigh[0] = _regionLow[0] + static_cast<int>(last);
    _regionHigh[1] = _regionLow[1] + static_cast<int>(last);
    _regionHigh[2] = _regionLow[2] + static_cast<int>(last);
    if (_everySample)
    {
        _regionEnd = pSample + 1;
        _innerBegin = _innerEnd = pSample;
        return;
    }
    // Where the ray crosses the region's slabs on each axis, and the region shrunk by half a voxel: half a
    // voxel later on entry and earlier on exit, by half a voxel over the direction's component.
    const float size = 1.0f / static_cast<float>(1u << pLevel);
    float entryX, exitX, entryY, exitY, entryZ, exitZ;
    crossing(x * size, size, _origin.x, _direction.x, _inverse.x, entryX, exitX);
    crossing(y * size, size, _origin.y, _direction.y, _inverse.y, entryY, exitY);
    crossing(z * size, size, _origin.z, _direction.z, _inverse.z, entryZ, exitZ);
    const float exit = lesser(lesser(exitX, exitY), exitZ);
    _regionEnd = greater(pSample + 1, lesser(firstSampleFrom(exit), _samples));
    const float in =
        greater(greater(entryX + _halfVoxelTime.x, entryY + _halfVoxelTime.y), entryZ + _halfVoxelTime.z);
    const float out =
        lesser(lesser(exitX - _halfVoxelTime.x, exitY - _halfVoxelTime.y), exitZ - _halfVoxelTime.z);
    // A ray along a slab within half a voxel of its faces never reaches the shrunk region.
    const float half = 0.5f / _resolution;
    const bool parallelOutside =
        (_direction.x == 0.0f && (_origin.x < x * size + half || _origin.x > x * size + size - half)) ||
        (_direction.y == 0.0f && (_origin.y < y * size + half || _origin.y > y * size + size - half)) ||
        (_direction.z == 0.0f && (_origin.z < z * size + half || _origin.z > z * size + size - half));
    _innerBegin = greater(pSample, firstSampleFrom(in));
    // The sample at the shrunk region's exit, if any, counts as beside it: such a sample is read anyway.
    _innerEnd = in < out && !parallelOutside ? lesser(_regionEnd, firstSampleFrom(out)) : _innerBegin;
}

LM_HOST_DEVICE LM_RAY_INLINE int LmRayIntervals::reachSide(float pAt, int& pNode) const
{
    const int last = static_cast<int>(_nodesPerAxis) - 1;
    pNode = LmRayMath::lesser(static_cast<int>(LmRayMath::greater(pAt, 0.0f)), last);
    const float inNode = pAt - static_cast<float>(pNode);
    return inNode < _halfVoxelInNodes && pNode > 0             ? -1
           : inNode > 1.0f - _halfVoxelInNodes && pNode < last ? 1
                                                               : 0;
}

LM_HOST_DEVICE LM_RAY_INLINE bool LmRayIntervals::isInRegion(int pX, int pY, int pZ) const
{
    return pX >= _regionLow[0] && pX <= _regionHigh[0] && pY >= _regionLow[1] && pY <= _regionHigh[1] &&
           pZ >= _regionLow[2] && pZ <= _regionHigh[2];
}

LM_HOST_DEVICE inline bool LmRayIntervals::brickBeside(int pX, int pY, int pZ, const LmVec3& pPosition,
                                                       int64_t pSample, LmRaySegment& pSegment) const
{
    if (isInRegion(pX, pY, pZ))
        return false;
    const uint32_t word =
        _nodes[_level][(uint64_t(pZ) * _nodesPerAxis + uint64_t(pY)) * _nodesPerAxis + uint64_t(pX)];
    if (word == 0)
        return false;
    const LmVec3 low = {pX * _cellSize, pY * _cellSize, pZ * _cellSize};
    pSegment.kind = LmRaySegment::eBeside;
    pSegment.begin = pSample;
    pSegment.count = 1;
    pSegment.brick = SlVoxelizer::LmLevelFormat::getBrickIndex(word);
    pSegment.local = {(pPosition.x - low.x) * _resolution, (pPosition.y - low.y) * _resolution,
                      (pPosition.z - low.z) * _resolution};
    return true;
}

LM_HOST_DEVICE inline bool LmRayIntervals::besideEmptyRegion(int64_t pSample, LmRaySegment& pSegment) const
{
    const LmVec3 p = position(pSample);
    // Per axis, the sample's node and the side on which its eight voxels reach into the next node, half a
    // voxel away, if they do: a node is at least a voxel wide, so they reach at most one other node.
    const float nodes = static_cast<float>(_nodesPerAxis);
    int x, y, z;
    const int sx = reachSide(p.x * nodes, x), sy = reachSide(p.y * nodes, y), sz = reachSide(p.z * nodes, z);
    // The sample's own node lies in the region, but for a sample that rounding put just past its exit.
    if (!isInRegion(x, y, z) && brickBeside(x, y, z, p, pSample, pSegment))
        return true;
    if (sx != 0 && brickBeside(x + sx, y, z, p, pSample, pSegment))
        return true;
    if (sy != 0 && brickBeside(x, y + sy, z, p, pSample, pSegment))
        return true;
    if (sz != 0 && brickBeside(x, y, z + sz, p, pSample, pSegment))
        return true;
    // Beside an edge or a corner of the node.
    if ((sx != 0) + (sy != 0) + (sz != 0) < 2)
        return false;
    return (sx != 0 && sy != 0 && brickBeside(x + sx, y + sy, z, p, pSample, pSegment)) ||
           (sx != 0 && sz != 0 && brickBeside(x + sx, y, z + sz, p, pSample, pSegment)) ||
           (sy != 0 && sz != 0 && brickBeside(x, y + sy, z + sz, p, pSample, pSegment)) ||
           (sx != 0 && sy != 0 && sz != 0 && brickBeside(x + sx, y + sy, z + sz, p, pSample, pSegment));
}

LM_HOST_DEVICE LM_RAY_INLINE bool LmRayIntervals::next(LmRaySegment& pSegment)
{
    using LmRayMath::greater;
    using LmRayMath::lesser;
    const int64_t k = _next;
    if (k >= _samples)
        return false;
    if (k < _regionEnd || _besidePending)
        return nextInEmptySpace(pSegment, k, 0, 0, 0);
    const LmVec3 p = position(k);
    // The rendered level's node first: a node with a brick has one in every coarser level too.
    const unsigned int fx = cellIndex(p.x, _nodesPerAxis), fy = cellIndex(p.y, _nodesPerAxis),
                       fz = cellIndex(p.z, _nodesPerAxis);
    const uint32_t word = _nodes[_level][(uint64_t(fz) * _nodesPerAxis + fy) * _nodesPerAxis + fx];
    if (word == 0)
        return nextInEmptySpace(pSegment, k, fx, fy, fz);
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

LM_HOST_DEVICE LM_RAY_OUTLINE bool LmRayIntervals::nextInEmptySpace(LmRaySegment& pSegment, int64_t pSample,
                                                                    unsigned int pX, unsigned int pY,
                                                                    unsigned int pZ)
{
    const int64_t k = pSample;
    if (_besidePending)
    {
        _besidePending = false;
        _next = k + 1;
        pSegment = _beside;
        return true;
    }
    if (k >= _regionEnd)
    {
        // The coarsest empty node around the sample is skipped whole; a node's coordinates at level l are
        // those at the rendered level shifted right by the difference.
        unsigned int l = _everySample ? _level : 0;
        for (; l < _level; ++l)
        {
            const unsigned int n = 1u << l, shift = _level - l;
            const uint64_t node = (uint64_t(pZ >> shift) * n + (pY >> shift)) * n + (pX >> shift);
            if (node != _lastNode[l])
            {
                _lastNode[l] = node;
                _lastWord[l] = _nodes[l][node];
            }
            if (_lastWord[l] == 0)
                break;
        }
        enterEmptyRegion(k, pX, pY, pZ, l);
    }
    // In the empty region: its empty samples up to the next one beside a brick, as one run.
    int64_t end = k;
    while (end < _regionEnd)
    {
        if (end >= _innerBegin && end < _innerEnd)
            end = _innerEnd;
        else if (besideEmptyRegion(end, _beside))
            break;
        else
            ++end;
    }
    if (end == k)
    {
        _next = k + 1;
        pSegment = _beside;
        return true;
    }
    _besidePending = end < _regionEnd;
    _next = end;
    pSegment.kind = LmRaySegment::eEmpty;
    pSegment.begin = k;
    pSegment.count = end - k;
    return true;
}

} // namespace LmApp
