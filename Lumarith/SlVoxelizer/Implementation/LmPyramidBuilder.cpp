#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBorderPass.h>
#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserBrickNumbering.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <numeric>

namespace SlVoxelizer
{

namespace
{
// Writes one coarser level from the finer level below it, one coarser z-slab (two finer slabs) at a time,
// in whole slabs with its borders or in tiles of coarser node rows, as the route says. Coarser bricks are
// numbered by LmCoarserBrickNumbering, whatever the tiles.
class LevelBuilder
{
public:
    LevelBuilder(LmDataStructureIOHandler& pFine, LmDataStructureIOHandler& pCoarse, unsigned int pLevel,
                 const LmConversionRoute& pRoute, LmProgressObserver& pProgress)
        : _route(pRoute), _progress(pProgress), _types(pFine.getDataTypes()), _channels(_types.size()),
          _fineFiles(pFine.editLevelFiles()), _coarseFiles(pCoarse.editLevelFiles()),
          _numbering(_coarseFiles), _level(pLevel), _fineResolution(_fineFiles.getNodeResolution()),
          _coarseResolution(_coarseFiles.getNodeResolution()), _brickBytes(0)
    {
        std::iota(_channels.begin(), _channels.end(), 0u);
        for (size_t channel = 0; channel < _channels.size(); ++channel)
        {
            _brickBytes += _fineFiles.getBrickBytes(channel);
        }
    }

    bool build()
    {
        if (_route.getPyramidHolding(_level, _brickBytes, _fineFiles.getBrickNumber()) ==
            LmConversionRoute::eWholeSlabs)
        {
            return buildWithBorders();
        }
        LmBrickSlab fine(_fineFiles, _channels);
        LmBrickSlab coarse(_coarseFiles, _channels);
        for (unsigned int coarseZ = 0; coarseZ < _coarseResolution; ++coarseZ)
        {
            if (!numberBricks(coarseZ))
            {
                return false;
            }
            for (unsigned int y0 = 0; y0 < _coarseResolution;)
            {
                const unsigned int y1 = tileEnd(y0);
                if (!buildTile(fine, coarse, coarseZ, y0, y1) || !coarse.write(true))
                {
                    return false;
                }
                y0 = y1;
            }
        }
        return _coarseFiles.isValid();
    }

private:
    // With whole slabs in memory the coarser level is built slab by slab with its borders.
    bool buildWithBorders()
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

    // Gives every coarser node of slab pCoarseZ that has a non-empty child its brick index, from the node
    // words of the two finer slabs, and counts the bricks of every row for the tiles.
    bool numberBricks(unsigned int pCoarseZ)
    {
        _numbering.beginSlab();
        _fineRowBricks.assign(_fineResolution, 0);
        _coarseRowBricks.assign(_coarseResolution, 0);
        std::vector<uint32_t> words(static_cast<size_t>(_fineResolution) * _fineResolution);
        for (unsigned int half = 0; half < 2; ++half)
        {
            const uint64_t first = LmLevelFormat::getNodeNumber(_fineResolution, 0, 0, 2 * pCoarseZ + half);
            if (!_fineFiles.readNodes(first, words.data(), words.size()))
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
                    if (!_numbering.addChild(x, y, parent, firstChild))
                    {
                        return false;
                    }
                    if (firstChild)
                    {
                        ++_coarseRowBricks[y / 2];
                    }
                }
                // The finer slab holds one half at a time: a row weighs what its fuller half does.
                _fineRowBricks[y] = std::max(_fineRowBricks[y], bricks);
            }
        }
        return true;
    }

    size_t tileBytes(unsigned int pCoarseY) const
    {
        return (_coarseRowBricks[pCoarseY] + _fineRowBricks[2 * pCoarseY] +
                _fineRowBricks[2 * pCoarseY + 1]) *
               _brickBytes;
    }

    unsigned int tileEnd(unsigned int pY0) const
    {
        size_t bytes = tileBytes(pY0);
        unsigned int end = pY0 + 1;
        while (end < _coarseResolution && _route.fitsMemoryBudget(bytes + tileBytes(end)))
        {
            bytes += tileBytes(end++);
        }
        return end;
    }

    bool buildTile(LmBrickSlab& pFine, LmBrickSlab& pCoarse, unsigned int pCoarseZ, unsigned int pY0,
                   unsigned int pY1)
    {
        // The tile's coarser bricks in index order, so that they are written in runs.
        const std::vector<uint32_t>& words = _numbering.getWords();
        std::vector<std::pair<uint32_t, size_t>> bricks;
        for (size_t node = static_cast<size_t>(pY0) * _coarseResolution;
             node < static_cast<size_t>(pY1) * _coarseResolution; ++node)
        {
            if (!LmLevelFormat::isEmpty(words[node]))
            {
                bricks.push_back({LmLevelFormat::getBrickIndex(words[node]), node});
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
                _progress.onPyramidRow(_level, y, z, _fineResolution);
                filterRow(pFine, pCoarse, y, half);
            }
        }
        return _coarseFiles.isValid();
    }

    void filterRow(const LmBrickSlab& pFine, LmBrickSlab& pCoarse, unsigned int pY, unsigned int pHalf)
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

    const LmConversionRoute& _route;
    LmProgressObserver& _progress;
    const std::vector<LmDataTypeHandler::VoxelDataType>& _types;
    std::vector<unsigned int> _channels;
    LmLevelFiles& _fineFiles;
    LmLevelFiles& _coarseFiles;
    LmCoarserBrickNumbering _numbering;
    unsigned int _level;
    unsigned int _fineResolution;
    unsigned int _coarseResolution;
    size_t _brickBytes;
    std::vector<size_t> _fineRowBricks;
    std::vector<size_t> _coarseRowBricks;
};
} // namespace

LmPyramidBuilder::LmPyramidBuilder(const std::string& pFileName, const LmConversionRoute& pRoute,
                                   LmProgressObserver* pObserver)
    : _fileName(pFileName), _route(pRoute), _observer(pObserver)
{
}

LmPyramidBuilder::~LmPyramidBuilder() {}

void LmPyramidBuilder::setBuiltLevel(std::unique_ptr<LmDataStructureIOHandler> pLevel)
{
    _builtLevel = std::move(pLevel);
}

bool LmPyramidBuilder::build()
{
    // The slabs report their own allocation failures; this catches the small bookkeeping of the passes.
    try
    {
        return buildLevels();
    }
    catch (const std::bad_alloc&)
    {
        std::cerr
            << "LmDataStructureMipmapGenerator::generateMipmapPyramid : no memory to build the pyramid of '"
            << _fileName << "'" << std::endl;
        return false;
    }
}

bool LmPyramidBuilder::buildLevels()
{
    LmProgressObserver& progress = _observer != nullptr ? *_observer : LmProgressObserver::getConsole();
    const unsigned int brickWidth = _route.getBrickWidth();
    if (_route.getDataResolution() < brickWidth)
    {
        std::cerr << "LmDataStructureMipmapGenerator::generateMipmapPyramid : data resolution "
                  << _route.getDataResolution() << " is below the brick width " << brickWidth
                  << ": the model has no finest level" << std::endl;
        return false;
    }
    const unsigned int finestLevel = _route.getFinestLevel();
    const std::vector<LmDataTypeHandler::VoxelDataType>& types = _route.getDataTypes();

    std::unique_ptr<LmDataStructureIOHandler> finer;
    int level = static_cast<int>(finestLevel) - 1;
    if (_builtLevel && _route.buildsLevelBelowFinest() &&
        _builtLevel->getLevel() == static_cast<unsigned int>(level))
    {
        // Reported as the slab-by-slab build reports it: every finer row in z, y order, then the border
        // pass, which finds the borders filled.
        const unsigned int finerResolution = LmLevelFormat::getNodeResolution(finestLevel);
        progress.onPyramidLevel(static_cast<unsigned int>(level));
        for (unsigned int z = 0; z < finerResolution; ++z)
        {
            for (unsigned int y = 0; y < finerResolution; ++y)
            {
                progress.onPyramidRow(static_cast<unsigned int>(level), y, z, finerResolution);
            }
        }
        _builtLevel->setProgressObserver(_observer);
        LmBorderPass::fillLevel(*_builtLevel, _route, progress);
        finer = std::move(_builtLevel);
        --level;
    }
    else
    {
        finer.reset(new LmDataStructureIOHandler(_fileName, finestLevel, brickWidth, types, false));
    }
    for (; level >= 0 && finer->isValid(); --level)
    {
        progress.onPyramidLevel(static_cast<unsigned int>(level));
        std::unique_ptr<LmDataStructureIOHandler> coarser(new LmDataStructureIOHandler(
            _fileName, static_cast<unsigned int>(level), brickWidth, types, true));
        if (!coarser->isValid() ||
            !LevelBuilder(*finer, *coarser, static_cast<unsigned int>(level), _route, progress).build())
        {
            return false;
        }
        coarser->setProgressObserver(_observer);
        LmBorderPass::fillLevel(*coarser, _route, progress);
        finer = std::move(coarser);
    }
    return finer->isValid();
}

} // namespace SlVoxelizer
