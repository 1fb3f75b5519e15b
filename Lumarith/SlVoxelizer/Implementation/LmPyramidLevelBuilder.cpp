#include <Lumarith/SlVoxelizer/Implementation/LmPyramidLevelBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace SlVoxelizer
{

LmPyramidLevelBuilder::LmPyramidLevelBuilder(LmDataStructureIOHandler& pFine,
                                             LmDataStructureIOHandler& pCoarse, unsigned int pLevel,
                                             const LmConversionRoute& pRoute, LmProgressObserver& pProgress)
    : _route(pRoute), _progress(pProgress), _types(pFine.getDataTypes()), _channels(_types.size()),
      _fineFiles(pFine.editLevelFiles()), _coarseFiles(pCoarse.editLevelFiles()), _level(pLevel),
      _fineResolution(_fineFiles.getNodeResolution()), _coarseResolution(_coarseFiles.getNodeResolution()),
      _brickBytes(0)
{
    std::iota(_channels.begin(), _channels.end(), 0u);
    for (size_t channel = 0; channel < _channels.size(); ++channel)
    {
        _brickBytes += _fineFiles.getBrickBytes(channel);
    }
}

bool LmPyramidLevelBuilder::build()
{
    const unsigned int threads =
        _route.getThreadCountFor(static_cast<uint64_t>(_brickBytes) * _fineFiles.getBrickNumber());
    if (_route.getPyramidHolding(_level, _brickBytes, _fineFiles.getBrickNumber()) ==
        LmConversionRoute::eWholeSlabs)
    {
        return threads > 1 ? buildWithBordersOnThreads(threads) : buildWithBorders();
    }
    return threads > 1 ? buildTilesOnThreads(threads) : buildTiles();
}

// With whole slabs in memory the coarser level is built slab by slab with its borders.
bool LmPyramidLevelBuilder::buildWithBorders()
{
    LmBrickSlab fine(_fineFiles, _channels);
    LmCoarserLevelBuilder coarser(_coarseFiles, _types);
    for (unsigned int z = 0; z < _fineResolution; ++z)
    {
        if (!fine.read(z))
        {
            return false;
        }
        for (unsigned int y = 0; y < _fineResolution; ++y)
        {
            _progress.onPyramidRow(_level, y, z, _fineResolution);
        }
        if (!coarser.addFinerSlab(fine))
        {
            return false;
        }
    }
    return coarser.finish();
}

// The same with each coarser slab a unit of its own: a thread reads its two finer slabs and filters them into
// it, numbered from 0; the calling thread reports their rows and hands the slab to the builder, which numbers
// it after the slabs before it and writes it with its borders.
bool LmPyramidLevelBuilder::buildWithBordersOnThreads(unsigned int pThreads)
{
    struct Unit
    {
        std::unique_ptr<LmBrickSlab> finer;
        std::unique_ptr<LmBrickSlab> coarser;
        std::unique_ptr<LmCoarserSlabFilter> filter;
    };
    LmCoarserLevelBuilder coarser(_coarseFiles, _types);
    std::vector<Unit> units(pThreads);
    auto produce = [&](size_t pCoarseZ, unsigned int pSlot)
    {
        Unit& unit = units[pSlot];
        if (!unit.finer)
        {
            unit.finer.reset(new LmBrickSlab(_fineFiles, _channels));
            unit.filter.reset(new LmCoarserSlabFilter(_coarseFiles, _types, true));
        }
        if (!unit.coarser)
        {
            unit.coarser = coarser.makeSlab();
        }
        const unsigned int z = static_cast<unsigned int>(pCoarseZ);
        unit.filter->begin(*unit.coarser, z);
        for (unsigned int half = 0; half < 2; ++half)
        {
            if (half == 1)
            {
                unit.filter->beginUpperHalf();
            }
            if (!unit.finer->read(2 * z + half) || !unit.filter->addFinerSlab(*unit.finer))
            {
                return false;
            }
        }
        return true;
    };
    auto commit = [&](size_t pCoarseZ, unsigned int pSlot)
    {
        for (unsigned int half = 0; half < 2; ++half)
        {
            for (unsigned int y = 0; y < _fineResolution; ++y)
            {
                _progress.onPyramidRow(_level, y, 2 * static_cast<unsigned int>(pCoarseZ) + half,
                                       _fineResolution);
            }
        }
        Unit& unit = units[pSlot];
        const bool added = coarser.addBuiltSlab(std::move(unit.coarser));
        unit.coarser = coarser.takeSpareSlab();
        return added;
    };
    return LmOrderedWork::run(pThreads, _coarseResolution, produce, commit) && coarser.finish();
}

bool LmPyramidLevelBuilder::buildTiles()
{
    LmBrickSlab fine(_fineFiles, _channels);
    LmBrickSlab coarse(_coarseFiles, _channels);
    TiledSlab slab(_coarseFiles, false);
    for (unsigned int coarseZ = 0; coarseZ < _coarseResolution; ++coarseZ)
    {
        if (!numberBricks(slab, coarseZ))
        {
            return false;
        }
        for (unsigned int y0 = 0; y0 < _coarseResolution;)
        {
            const unsigned int y1 = tileEnd(slab, y0);
            if (!buildTile(fine, coarse, slab, coarseZ, y0, y1, true) || !coarse.write(true))
            {
                return false;
            }
            y0 = y1;
        }
    }
    return _coarseFiles.isValid();
}

// The same with each coarser slab a unit of its own. Its bricks are numbered from the node words alone, so
// the calling thread counts every slab's bricks first, and a thread writes its slab's tiles where they go
// while others write theirs; the calling thread reports each slab's rows, tile by tile, in slab order.
bool LmPyramidLevelBuilder::buildTilesOnThreads(unsigned int pThreads)
{
    std::vector<uint32_t> bases(_coarseResolution);
    {
        TiledSlab counting(_coarseFiles, true);
        for (unsigned int coarseZ = 0; coarseZ < _coarseResolution; ++coarseZ)
        {
            if (!numberBricks(counting, coarseZ))
            {
                return false;
            }
            const size_t bricks =
                std::accumulate(counting.coarseRowBricks.begin(), counting.coarseRowBricks.end(), size_t(0));
            if (!_coarseFiles.takeBrickIndices(static_cast<uint32_t>(bricks), bases[coarseZ]))
            {
                return false;
            }
        }
    }
    struct Unit
    {
        std::unique_ptr<TiledSlab> slab;
        std::unique_ptr<LmBrickSlab> fine;
        std::unique_ptr<LmBrickSlab> coarse;
    };
    std::vector<Unit> units(pThreads);
    auto produce = [&](size_t pCoarseZ, unsigned int pSlot)
    {
        Unit& unit = units[pSlot];
        if (!unit.slab)
        {
            unit.slab.reset(new TiledSlab(_coarseFiles, true));
            unit.fine.reset(new LmBrickSlab(_fineFiles, _channels));
            unit.coarse.reset(new LmBrickSlab(_coarseFiles, _channels));
        }
        const unsigned int z = static_cast<unsigned int>(pCoarseZ);
        TiledSlab& slab = *unit.slab;
        if (!numberBricks(slab, z))
        {
            return false;
        }
        slab.base = bases[z];
        slab.tiles.clear();
        for (unsigned int y0 = 0; y0 < _coarseResolution;)
        {
            const unsigned int y1 = tileEnd(slab, y0);
            if (!buildTile(*unit.fine, *unit.coarse, slab, z, y0, y1, false) || !unit.coarse->writeAt(true))
            {
                return false;
            }
            y0 = y1;
        }
        return true;
    };
    auto commit = [&](size_t pCoarseZ, unsigned int pSlot)
    {
        for (const auto& tile : units[pSlot].slab->tiles)
        {
            for (unsigned int half = 0; half < 2; ++half)
            {
                reportTile(static_cast<unsigned int>(pCoarseZ), tile.first, tile.second, half);
            }
        }
        return _coarseFiles.isValid();
    };
    return LmOrderedWork::run(pThreads, _coarseResolution, produce, commit) && _coarseFiles.isValid();
}

bool LmPyramidLevelBuilder::numberBricks(TiledSlab& pSlab, unsigned int pCoarseZ)
{
    pSlab.numbering.beginSlab();
    pSlab.fineRowBricks.assign(_fineResolution, 0);
    pSlab.coarseRowBricks.assign(_coarseResolution, 0);
    std::vector<uint32_t> words(static_cast<size_t>(_fineResolution) * _fineResolution);
    for (unsigned int half = 0; half < 2; ++half)
    {
        const uint64_t first = LmLevelFormat::getNodeNumber(_fineResolution, 0, 0, 2 * pCoarseZ + half);
        if (!_fineFiles.readNodesAt(first, words.data(), words.size()))
        {
            return false;
        }
        for (unsigned int y = 0; y < _fineResolution; ++y)
        {
            size_t bricks = 0;
            for (unsigned int x = 0; x < _fineResolution; ++x)
            {
                if (LmLevelFormat::isEmpty(words[static_cast<size_t>(y) * _fineResolution + x]))
                {
                    continue;
                }
                ++bricks;
                uint32_t parent;
                bool firstChild;
                if (!pSlab.numbering.addChild(x, y, parent, firstChild))
                {
                    return false;
                }
                if (firstChild)
                {
                    ++pSlab.coarseRowBricks[y / 2];
                }
            }
            // The finer slab holds one half at a time: a row weighs what its fuller half does.
            pSlab.fineRowBricks[y] = std::max(pSlab.fineRowBricks[y], bricks);
        }
    }
    return true;
}

size_t LmPyramidLevelBuilder::tileBytes(const TiledSlab& pSlab, unsigned int pCoarseY) const
{
    return (pSlab.coarseRowBricks[pCoarseY] + pSlab.fineRowBricks[2 * pCoarseY] +
            pSlab.fineRowBricks[2 * pCoarseY + 1]) *
           _brickBytes;
}

unsigned int LmPyramidLevelBuilder::tileEnd(const TiledSlab& pSlab, unsigned int pY0) const
{
    size_t bytes = tileBytes(pSlab, pY0);
    unsigned int end = pY0 + 1;
    while (end < _coarseResolution && _route.fitsMemoryBudget(bytes + tileBytes(pSlab, end)))
    {
        bytes += tileBytes(pSlab, end++);
    }
    return end;
}

bool LmPyramidLevelBuilder::buildTile(LmBrickSlab& pFine, LmBrickSlab& pCoarse, TiledSlab& pSlab,
                                      unsigned int pCoarseZ, unsigned int pY0, unsigned int pY1, bool pReport)
{
    // The tile's coarser bricks in index order, so that they are written in runs.
    const std::vector<uint32_t>& words = pSlab.numbering.getWords();
    std::vector<std::pair<uint32_t, size_t>> bricks;
    for (size_t node = static_cast<size_t>(pY0) * _coarseResolution;
         node < static_cast<size_t>(pY1) * _coarseResolution; ++node)
    {
        if (!LmLevelFormat::isEmpty(words[node]))
        {
            bricks.push_back({LmLevelFormat::getBrickIndex(words[node]) + pSlab.base, node});
        }
    }
    std::sort(bricks.begin(), bricks.end());
    pCoarse.clear(pCoarseZ, pY0, pY1);
    if (!pCoarse.reserve(bricks.size()))
    {
        return false;
    }
    for (const auto& brick : bricks)
    {
        const unsigned int x = static_cast<unsigned int>(brick.second % _coarseResolution);
        const unsigned int y = static_cast<unsigned int>(brick.second / _coarseResolution);
        if (pCoarse.addBrick(x, y, brick.first) < 0)
        {
            return false;
        }
    }
    for (unsigned int half = 0; half < 2; ++half)
    {
        const unsigned int z = 2 * pCoarseZ + half;
        if (!pFine.read(z, 2 * pY0, 2 * pY1))
        {
            return false;
        }
        for (unsigned int y = 2 * pY0; y < 2 * pY1; ++y)
        {
            if (pReport)
            {
                _progress.onPyramidRow(_level, y, z, _fineResolution);
            }
            filterRow(pFine, pCoarse, y, half);
        }
    }
    if (!pReport)
    {
        pSlab.tiles.push_back({pY0, pY1});
    }
    return _coarseFiles.isValid();
}

void LmPyramidLevelBuilder::reportTile(unsigned int pCoarseZ, unsigned int pY0, unsigned int pY1,
                                       unsigned int pHalf)
{
    for (unsigned int y = 2 * pY0; y < 2 * pY1; ++y)
    {
        _progress.onPyramidRow(_level, y, 2 * pCoarseZ + pHalf, _fineResolution);
    }
}

void LmPyramidLevelBuilder::filterRow(const LmBrickSlab& pFine, LmBrickSlab& pCoarse, unsigned int pY,
                                      unsigned int pHalf)
{
    for (unsigned int x = 0; x < _fineResolution; ++x)
    {
        const int childSlot = pFine.getSlot(x, pY);
        if (childSlot < 0)
        {
            continue;
        }
        LmBrickFilter::filterChildNode(_types, pFine, childSlot, x, pY, pHalf, pCoarse,
                                       pCoarse.getSlot(x / 2, pY / 2));
    }
}

} // namespace SlVoxelizer
