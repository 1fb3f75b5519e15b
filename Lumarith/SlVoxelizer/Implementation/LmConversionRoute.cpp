#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>

#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>

#include <algorithm>

namespace SlVoxelizer
{

namespace
{
const size_t cDefaultMemoryBudget = size_t(48) << 20;
size_t sMemoryBudget = cDefaultMemoryBudget;
const size_t cDefaultThreadGrain = size_t(16) << 20;
size_t sThreadGrain = cDefaultThreadGrain;
} // namespace

void LmConversionRoute::setMemoryBudget(size_t pBytes)
{
    sMemoryBudget = pBytes != 0 ? pBytes : cDefaultMemoryBudget;
}

void LmConversionRoute::setThreadGrain(size_t pBytes)
{
    sThreadGrain = pBytes != 0 ? pBytes : cDefaultThreadGrain;
}

unsigned int LmConversionRoute::getThreadCountFor(uint64_t pBytes) const
{
    return static_cast<unsigned int>(
        std::max<uint64_t>(1, std::min<uint64_t>(_threads, pBytes / _threadGrain)));
}

LmConversionRoute::LmConversionRoute(Writer pWriter, const unsigned int* pVolumeSize,
                                     unsigned int pDataResolution, const std::vector<VoxelDataType>& pTypes,
                                     unsigned int pBrickWidth, unsigned int pThreads)
    : _writer(pWriter), _dataResolution(pDataResolution),
      _finestLevel(LmLevelFormat::getFinestLevel(pDataResolution, pBrickWidth)), _brickWidth(pBrickWidth),
      _types(pTypes), _memoryBudget(sMemoryBudget),
      _threads(pThreads != 0 ? pThreads : LmOrderedWork::getAvailableThreads()), _threadGrain(sThreadGrain),
      _bandRows(0), _bandSliceBytes(0), _threadBandRows(0), _threadBandSliceBytes(0),
      _buildsLevelBelowFinest(false)
{
    if (_writer == eRawBands && _types.size() == 1)
    {
        planRawBands(pVolumeSize[0]);
    }
}

LmConversionRoute LmConversionRoute::forModel(unsigned int pDataResolution,
                                              const std::vector<VoxelDataType>& pTypes,
                                              unsigned int pBrickWidth, unsigned int pThreads)
{
    const unsigned int cube[3] = {pDataResolution, pDataResolution, pDataResolution};
    return LmConversionRoute(eStore, cube, pDataResolution, pTypes, pBrickWidth, pThreads);
}

// A band of node rows holds, for each of the W + 2 slices that its node slab's bricks reach, the rows' voxel
// rows and the one voxel row on each side that the bricks' borders take; beside it, at worst, a brick for
// every node of the band that lies over the volume. It takes as many node rows as the budget holds, one at
// the least.
void LmConversionRoute::planRawBands(unsigned int pSizeX)
{
    const unsigned int nodes = LmLevelFormat::getNodeResolution(_finestLevel);
    const size_t side = LmLevelFormat::getBrickSide(_brickWidth);
    const size_t rowBytes = static_cast<size_t>(pSizeX) * LmLevelFormat::getVoxelBytes(_types[0]);
    const size_t nodesPerRow = (static_cast<size_t>(pSizeX) + _brickWidth - 1) / _brickWidth;
    const size_t brickBytes = static_cast<size_t>(LmLevelFormat::getBrickBytes(_brickWidth, _types[0]));
    const size_t haloRows = 2 * LmLevelFormat::cBorderSize;
    const size_t perNodeRow = side * _brickWidth * rowBytes + nodesPerRow * brickBytes;
    const size_t halo = side * haloRows * rowBytes;
    const size_t rows = perNodeRow != 0 && _memoryBudget > halo ? (_memoryBudget - halo) / perNodeRow : 1;
    _bandRows = static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(rows, nodes)));
    _bandSliceBytes = (static_cast<size_t>(_bandRows) * _brickWidth + haloRows) * rowBytes;
    // A band of four node rows reads 34 voxel rows for every 32 it converts.
    _threadBandRows = std::min(_bandRows, 4u);
    _threadBandSliceBytes = (static_cast<size_t>(_threadBandRows) * _brickWidth + haloRows) * rowBytes;

    // The level below the finest is built with it when whole slabs of both fit beside the band.
    const uint64_t slabBricks = static_cast<uint64_t>(_bandRows) * nodesPerRow;
    _buildsLevelBelowFinest = _finestLevel > 0 && _bandRows >= nodes &&
                              slabsFit(nodes / 2, brickBytes, slabBricks, side * _bandSliceBytes);
}

LmConversionRoute::Holding LmConversionRoute::getConversionHolding() const
{
    if (_writer == eStore)
    {
        return eOneNode;
    }
    return _bandRows >= LmLevelFormat::getNodeResolution(_finestLevel) ? eWholeSlabs : eTiles;
}

bool LmConversionRoute::slabsFit(unsigned int pCoarseResolution, uint64_t pBrickBytes,
                                 uint64_t pFinerSlabBricks, uint64_t pOtherBytes) const
{
    const uint64_t coarseBricks =
        std::min(static_cast<uint64_t>(pCoarseResolution) * pCoarseResolution, pFinerSlabBricks);
    return fitsMemoryBudget((3 * coarseBricks + pFinerSlabBricks) * pBrickBytes + pOtherBytes);
}

// Borders are written from interiors only, which the pass never changes: three slabs (below, current, above)
// hold everything a slab's borders need. A slab holds at most N² bricks, and no more than the level has.
LmConversionRoute::Holding LmConversionRoute::getBorderHolding(unsigned int pLevel, uint64_t pBrickBytes,
                                                               uint64_t pBrickCount) const
{
    const uint64_t nodes = LmLevelFormat::getNodeResolution(pLevel);
    const uint64_t slabBricks = std::min(nodes * nodes, pBrickCount);
    return fitsMemoryBudget(3 * slabBricks * pBrickBytes) ? eWholeSlabs : eTiles;
}

LmConversionRoute::Holding LmConversionRoute::getPyramidHolding(unsigned int pLevel, uint64_t pBrickBytes,
                                                                uint64_t pFinerBrickCount) const
{
    const unsigned int coarseNodes = LmLevelFormat::getNodeResolution(pLevel);
    const uint64_t finerNodes = 2 * static_cast<uint64_t>(coarseNodes);
    const uint64_t finerSlabBricks = std::min(finerNodes * finerNodes, pFinerBrickCount);
    return slabsFit(coarseNodes, pBrickBytes, finerSlabBricks, 0) ? eWholeSlabs : eTiles;
}

} // namespace SlVoxelizer
