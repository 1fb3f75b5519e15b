#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmRawBandConverter.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRawVolumeSource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
} // namespace

LmRAWFileReader::LmRAWFileReader() : _volumeSize{0, 0, 0}, _nonEmptyVoxels(0) {}

LmRAWFileReader::~LmRAWFileReader() {}

unsigned int LmRAWFileReader::getPaddedResolution(unsigned int pX, unsigned int pY, unsigned int pZ)
{
    const unsigned int extent = std::max({pX, pY, pZ, cBrickWidth});
    unsigned int resolution = cBrickWidth;
    while (resolution < extent && resolution < (1u << 31))
    {
        resolution <<= 1;
    }
    return resolution;
}

void LmRAWFileReader::setVolumeSize(unsigned int pX, unsigned int pY, unsigned int pZ)
{
    _volumeSize[0] = pX;
    _volumeSize[1] = pY;
    _volumeSize[2] = pZ;
    setDataResolution(getPaddedResolution(pX, pY, pZ));
}

bool LmRAWFileReader::readData()
{
    _nonEmptyVoxels = 0;
    _valueRange = LmValueRange();
    _coarserStore.reset();
    _store.reset();
    _dataStructureIOHandler = nullptr;

    if (getPaddedResolution(_volumeSize[0], _volumeSize[1], _volumeSize[2]) != _dataResolution)
    {
        std::cerr << "LmRAWFileReader : data resolution " << _dataResolution << " does not match the volume "
                  << _volumeSize[0] << " x " << _volumeSize[1] << " x " << _volumeSize[2] << std::endl;
        return false;
    }
    std::unique_ptr<LmVolumeSource> input = openSource();
    if (!input)
    {
        return false;
    }
    if (!std::equal(_volumeSize, _volumeSize + 3, input->getSize()) || input->getDataType() != _dataType)
    {
        std::cerr << "LmRAWFileReader : '" << input->getName() << "' is not the volume of the settings"
                  << std::endl;
        return false;
    }

    _store.reset(new LmDataStructureIOHandler(_filename, getFinestLevel(_dataResolution), cBrickWidth,
                                              _dataType, true));
    _dataStructureIOHandler = _store.get();
    if (!_store->isValid())
    {
        return false;
    }
    try
    {
        const bool converted = convert(*input);
        _valueRange = input->getValueRange();
        return converted;
    }
    catch (const std::bad_alloc&)
    {
        _store->editLevelFiles().fail("no memory to convert '" + _inputFilename + "'");
        return false;
    }
}

std::unique_ptr<LmVolumeSource> LmRAWFileReader::openSource()
{
    return LmRawVolumeSource::open(_inputFilename, _volumeSize, _dataType);
}

LmConversionRoute LmRAWFileReader::planConversionRoute() const
{
    return LmConversionRoute(LmConversionRoute::eRawBands, _volumeSize, _dataResolution, {_dataType},
                             cBrickWidth, getThreadCount());
}

// Every brick is written whole, border included: the border voxel that faces a node with a brick is that
// node's interior voxel, which is the volume's voxel there, and one that faces an empty node or the outside
// of the level is zero, as the volume (padded with zeros) is there. So a brick is the (W + 2)³ window of the
// volume around its node, and the border pass that follows has nothing to change.
bool LmRAWFileReader::convert(LmVolumeSource& pInput)
{
    const LmConversionRoute& route = getConversionRoute();
    LmLevelFiles& files = _store->editLevelFiles();
    std::unique_ptr<LmCoarserLevelBuilder> coarser = startCoarserLevel();
    const uint64_t inputBytes = static_cast<uint64_t>(_volumeSize[0]) * _volumeSize[1] * _volumeSize[2] *
                                LmDataTypeHandler::canalByteSize(_dataType);
    const unsigned int threads = route.getThreadCountFor(inputBytes);
    const LmRawBandConverter bands(_volumeSize, _dataType, _inputFilename);
    // A source read in order (compressed data, a library's handle) is read on this thread alone.
    const bool converted = threads > 1 && pInput.allowsConcurrentReads()
                               ? convertOnThreads(pInput, bands, coarser.get(), threads)
                               : convertOnThisThread(pInput, bands, coarser.get());
    if (!converted)
    {
        _coarserStore.reset();
        return false;
    }
    if (route.writesFinestBorders())
    {
        files.markBordersFilled(0);
    }
    if (coarser && !coarser->finish())
    {
        _coarserStore.reset();
        return false;
    }
    return _store->isValid();
}

bool LmRAWFileReader::convertOnThisThread(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                                          LmCoarserLevelBuilder* pCoarser)
{
    const unsigned int nodes = _store->getNodeResolution();
    const unsigned int rows = getConversionRoute().getBandRows();
    LmRawBandConverter::Band band;
    if (!pBands.allocateBand(band, getConversionRoute().getBandSliceBytes(), _store->editLevelFiles()))
    {
        return false;
    }
    LmBrickSlab bricks(_store->editLevelFiles(), {0});
    std::vector<uint64_t> occupied(nodes);
    for (unsigned int nodeZ = 0; nodeZ < nodes; ++nodeZ)
    {
        if (pCoarser)
        {
            pCoarser->beginFinerSlab(nodeZ);
        }
        for (unsigned int nodeY0 = 0; nodeY0 < nodes; nodeY0 += rows)
        {
            const unsigned int nodeY1 = std::min<unsigned int>(nodes, nodeY0 + rows);
            bricks.clear(nodeZ, nodeY0, nodeY1);
            if (!pBands.convertBand(pInput, band, nodeZ, nodeY0, nodeY1, bricks, occupied,
                                    pCoarser != nullptr ? &pCoarser->getFilter() : nullptr, false,
                                    _nonEmptyVoxels) ||
                !bricks.write(true))
            {
                return false;
            }
        }
        if (pCoarser && !pCoarser->endFinerSlab())
        {
            return false;
        }
        getProgress().onVolumeSlab(nodeZ, nodes);
    }
    return true;
}

// The units are produced on worker threads, each from the input alone, and committed in their order on this
// thread, which numbers their bricks after those of the units before them and writes them, as the
// one-thread conversion does.
bool LmRAWFileReader::convertOnThreads(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                                       LmCoarserLevelBuilder* pCoarser, unsigned int pThreads)
{
    const LmConversionRoute& route = getConversionRoute();
    LmLevelFiles& files = _store->editLevelFiles();
    LmLevelFiles* coarserFiles = _coarserStore ? &_coarserStore->editLevelFiles() : nullptr;
    const unsigned int nodes = _store->getNodeResolution();
    const unsigned int rows = route.getThreadBandRows();
    const unsigned int bands = (nodes + rows - 1) / rows;
    const size_t unitCount = pCoarser != nullptr ? nodes / 2 : static_cast<size_t>(nodes) * bands;
    const std::vector<LmDataTypeHandler::VoxelDataType> types(1, _dataType);
    std::vector<LmRawBandConverter::Unit> units(pThreads);

    auto produce = [&](size_t pUnit, unsigned int pSlot)
    {
        LmRawBandConverter::Unit& unit = units[pSlot];
        if (!unit.band.data)
        {
            if (!pBands.allocateBand(unit.band, route.getThreadBandSliceBytes(), files))
            {
                return false;
            }
            unit.occupied.resize(nodes);
            for (std::unique_ptr<LmBrickSlab>& finest : unit.finest)
            {
                finest.reset(new LmBrickSlab(files, {0}));
            }
            if (pCoarser != nullptr)
            {
                unit.filter.reset(new LmCoarserSlabFilter(*coarserFiles, types, true));
            }
        }
        unit.nonEmptyVoxels = 0;
        if (pCoarser == nullptr)
        {
            const unsigned int nodeZ = static_cast<unsigned int>(pUnit / bands);
            const unsigned int nodeY0 = static_cast<unsigned int>(pUnit % bands) * rows;
            const unsigned int nodeY1 = std::min(nodes, nodeY0 + rows);
            unit.finest[0]->clear(nodeZ, nodeY0, nodeY1);
            return pBands.convertBand(pInput, unit.band, nodeZ, nodeY0, nodeY1, *unit.finest[0],
                                      unit.occupied, nullptr, true, unit.nonEmptyVoxels);
        }
        if (!unit.coarser)
        {
            unit.coarser = pCoarser->makeSlab();
        }
        return pBands.convertCoarserUnit(pInput, unit.band, static_cast<unsigned int>(pUnit), rows,
                                         *unit.finest[0], *unit.finest[1], unit.occupied, *unit.filter,
                                         *unit.coarser, unit.nonEmptyVoxels);
    };

    auto writeBricks = [&](LmBrickSlab& pBricks)
    {
        uint32_t first;
        if (!files.takeBrickIndices(static_cast<uint32_t>(pBricks.getBrickCount()), first))
        {
            return false;
        }
        pBricks.rebase(first);
        return pBricks.write(true);
    };

    auto commit = [&](size_t pUnit, unsigned int pSlot)
    {
        LmRawBandConverter::Unit& unit = units[pSlot];
        _nonEmptyVoxels += unit.nonEmptyVoxels;
        if (pCoarser == nullptr)
        {
            if (!writeBricks(*unit.finest[0]))
            {
                return false;
            }
            if (pUnit % bands == bands - 1)
            {
                getProgress().onVolumeSlab(static_cast<unsigned int>(pUnit / bands), nodes);
            }
            return true;
        }
        const unsigned int finestZ = 2 * static_cast<unsigned int>(pUnit);
        if (!writeBricks(*unit.finest[0]))
        {
            return false;
        }
        getProgress().onVolumeSlab(finestZ, nodes);
        if (!writeBricks(*unit.finest[1]) || !pCoarser->addBuiltSlab(std::move(unit.coarser)))
        {
            return false;
        }
        unit.coarser = pCoarser->takeSpareSlab();
        getProgress().onVolumeSlab(finestZ + 1, nodes);
        return true;
    };

    return LmOrderedWork::run(pThreads, unitCount, produce, commit);
}

std::unique_ptr<LmCoarserLevelBuilder> LmRAWFileReader::startCoarserLevel()
{
    if (!getConversionRoute().buildsLevelBelowFinest())
    {
        return nullptr;
    }
    _coarserStore.reset(
        new LmDataStructureIOHandler(_filename, _store->getLevel() - 1, cBrickWidth, _dataType, true));
    if (!_coarserStore->isValid())
    {
        _coarserStore.reset();
        return nullptr;
    }
    return std::unique_ptr<LmCoarserLevelBuilder>(
        new LmCoarserLevelBuilder(_coarserStore->editLevelFiles(), {_dataType}));
}

bool LmRAWFileReader::generateMipmapPyramid()
{
    // The level built with the finest one holds what the conversion wrote: any write into the finest level
    // since (which also clears its filled borders) makes it stale, and the pyramid starts from the finest.
    const bool coarserCurrent = _coarserStore && _store && _store->editLevelFiles().areBordersFilled(0);
    // Close the finest level before the pyramid reopens it through a store of its own.
    _dataStructureIOHandler = nullptr;
    _store.reset();
    if (!coarserCurrent)
    {
        _coarserStore.reset();
        return LmIRAWFileReader::generateMipmapPyramid();
    }
    // The level below the finest was built with it: the pyramid goes on from there.
    LmPyramidBuilder pyramid(getFilename(), getConversionRoute(), &getProgress());
    pyramid.setBuiltLevel(std::move(_coarserStore));
    return pyramid.build();
}

} // namespace SlVoxelizer
