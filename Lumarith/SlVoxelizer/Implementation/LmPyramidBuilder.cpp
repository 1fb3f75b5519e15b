#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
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
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
// Writes one coarser level from the finer level below it, one coarser z-slab (two finer slabs) at a time,
// in tiles of coarser node rows when whole slabs would not fit the memory budget. Coarser bricks are numbered
// in the order their first non-empty child is met in the z, y, x scan of the finer level, whatever the tiles.
class LevelBuilder
{
public:
    LevelBuilder(LmDataStructureIOHandler& pFine, LmDataStructureIOHandler& pCoarse, unsigned int pLevel,
                 LmProgressObserver& pProgress)
        : _progress(pProgress), _types(pFine.getDataTypes()), _channels(_types.size()),
          _fineFiles(pFine.editLevelFiles()), _coarseFiles(pCoarse.editLevelFiles()), _level(pLevel),
          _fineResolution(_fineFiles.getNodeResolution()),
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
        if (bordersFitInMemory())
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
    bool bordersFitInMemory() const
    {
        return LmCoarserLevelBuilder::fitsInMemory(
            _coarseResolution, _brickBytes,
            std::min<uint64_t>(static_cast<uint64_t>(_fineResolution) * _fineResolution,
                               _fineFiles.getBrickNumber()),
            0);
    }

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
        _coarseWords.assign(static_cast<size_t>(_coarseResolution) * _coarseResolution,
                            LmLevelFormat::cEmptyNode);
        _fineRowBricks.assign(_fineResolution, 0);
        _coarseRowBricks.assign(_coarseResolution, 0);
        std::vector<uint32_t> words(static_cast<size_t>(_fineResolution) * _fineResolution);
        for (unsigned int half = 0; half < 2; ++half)
        {
            const uint64_t first = static_cast<uint64_t>(2 * pCoarseZ + half) * words.size();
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
                    uint32_t& parent = _coarseWords[static_cast<size_t>(y / 2) * _coarseResolution + x / 2];
                    uint32_t index;
                    if (LmLevelFormat::isEmpty(parent))
                    {
                        if (!_coarseFiles.takeBrickIndex(index))
                        {
                            return false;
                        }
                        parent = LmLevelFormat::makeNodeWord(index);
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
        while (end < _coarseResolution && bytes + tileBytes(end) <= LmBrickSlab::getMemoryBudget())
        {
            bytes += tileBytes(end++);
        }
        return end;
    }

    bool buildTile(LmBrickSlab& pFine, LmBrickSlab& pCoarse, unsigned int pCoarseZ, unsigned int pY0,
                   unsigned int pY1)
    {
        // The tile's coarser bricks in index order, so that they are written in runs.
        std::vector<std::pair<uint32_t, size_t>> bricks;
        for (size_t node = static_cast<size_t>(pY0) * _coarseResolution;
             node < static_cast<size_t>(pY1) * _coarseResolution; ++node)
        {
            if (!LmLevelFormat::isEmpty(_coarseWords[node]))
            {
                bricks.push_back({LmLevelFormat::getBrickIndex(_coarseWords[node]), node});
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

    LmProgressObserver& _progress;
    const std::vector<LmDataTypeHandler::VoxelDataType>& _types;
    std::vector<unsigned int> _channels;
    LmLevelFiles& _fineFiles;
    LmLevelFiles& _coarseFiles;
    unsigned int _level;
    unsigned int _fineResolution;
    unsigned int _coarseResolution;
    size_t _brickBytes;
    std::vector<uint32_t> _coarseWords;
    std::vector<size_t> _fineRowBricks;
    std::vector<size_t> _coarseRowBricks;
};
} // namespace

LmPyramidBuilder::LmPyramidBuilder(const std::string& pFileName, unsigned int pDataResolution,
                                   const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes,
                                   LmProgressObserver* pObserver)
    : _fileName(pFileName), _dataResolution(pDataResolution), _dataTypes(pDataTypes), _observer(pObserver)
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
    if (_dataResolution < cBrickWidth)
    {
        std::cerr << "LmDataStructureMipmapGenerator::generateMipmapPyramid : data resolution "
                  << _dataResolution << " is below the brick width " << cBrickWidth
                  << ": the model has no finest level" << std::endl;
        return false;
    }
    const unsigned int finestLevel = LmLevelFormat::getFinestLevel(_dataResolution, cBrickWidth);

    std::unique_ptr<LmDataStructureIOHandler> finer;
    int level = static_cast<int>(finestLevel) - 1;
    if (_builtLevel && level >= 0 && _builtLevel->getLevel() == static_cast<unsigned int>(level))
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
        _builtLevel->computeBorders();
        finer = std::move(_builtLevel);
        --level;
    }
    else
    {
        finer.reset(new LmDataStructureIOHandler(_fileName, finestLevel, cBrickWidth, _dataTypes, false));
    }
    for (; level >= 0 && finer->isValid(); --level)
    {
        progress.onPyramidLevel(static_cast<unsigned int>(level));
        std::unique_ptr<LmDataStructureIOHandler> coarser(new LmDataStructureIOHandler(
            _fileName, static_cast<unsigned int>(level), cBrickWidth, _dataTypes, true));
        if (!coarser->isValid() ||
            !LevelBuilder(*finer, *coarser, static_cast<unsigned int>(level), progress).build())
        {
            return false;
        }
        coarser->setProgressObserver(_observer);
        coarser->computeBorders();
        finer = std::move(coarser);
    }
    return finer->isValid();
}

} // namespace SlVoxelizer
