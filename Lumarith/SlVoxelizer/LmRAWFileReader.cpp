#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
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
constexpr size_t cSide = LmLevelFormat::getBrickSide(cBrickWidth);
const size_t cAlignment = 4096;

struct FreeDeleter
{
    void operator()(unsigned char* pData) const { std::free(pData); }
};

// ORs the bytes of every 8-voxel row segment of one node row (pRows voxel rows of pSlices slices, from
// pOffset bytes into each slice) into the word of the node it lies in; a node holds a non-zero voxel exactly
// when its word ends up non-zero. Returns the number of voxels that have a non-zero byte.
template <size_t VoxelBytes>
uint64_t markOccupied(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset, size_t pSizeX,
                      size_t pRows, uint64_t* pOccupied)
{
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailVoxels = pSizeX % cBrickWidth;
    const size_t groupBytes = cBrickWidth * VoxelBytes;
    uint64_t nonEmpty = 0;
    for (size_t k = 0; k < pSliceCount; ++k)
    {
        const unsigned char* row = pSlices[k] + pOffset;
        for (size_t y = 0; y < pRows; ++y, row += pSizeX * VoxelBytes)
        {
            for (size_t group = 0; group < fullGroups; ++group)
            {
                const uint64_t bits = orOfBytes(row + group * groupBytes, groupBytes);
                pOccupied[group] |= bits;
                if (bits != 0)
                {
                    nonEmpty += countNonZeroVoxels(row + group * groupBytes, cBrickWidth, VoxelBytes);
                }
            }
            if (tailVoxels != 0)
            {
                const unsigned char* tail = row + fullGroups * groupBytes;
                pOccupied[fullGroups] |= orOfBytes(tail, tailVoxels * VoxelBytes);
                nonEmpty += countNonZeroVoxels(tail, tailVoxels, VoxelBytes);
            }
        }
    }
    return nonEmpty;
}

// The same for bytes without a branch per segment: the zero bytes of each segment are counted in its byte
// lanes (the high bit of each byte of `zero` is set exactly where that byte is 0), summed over runs of 32
// segments, which no lane overflows, before the lanes are added up.
template <>
uint64_t markOccupied<1>(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset,
                         size_t pSizeX, size_t pRows, uint64_t* pOccupied)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    const uint64_t evenBytes = 0x00ff00ff00ff00ffull;
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailBytes = pSizeX % cBrickWidth;
    uint64_t nonEmpty = 0;
    for (size_t k = 0; k < pSliceCount; ++k)
    {
        const unsigned char* row = pSlices[k] + pOffset;
        for (size_t y = 0; y < pRows; ++y, row += pSizeX)
        {
            for (size_t first = 0; first < fullGroups; first += 32)
            {
                const size_t end = std::min<size_t>(fullGroups, first + 32);
                uint64_t zeroLanes = 0;
                for (size_t group = first; group < end; ++group)
                {
                    uint64_t word;
                    std::memcpy(&word, row + group * cBrickWidth, cBrickWidth);
                    pOccupied[group] |= word;
                    const uint64_t zero = ~(((word & low7) + low7) | word | low7);
                    zeroLanes += zero >> 7;
                }
                zeroLanes = (zeroLanes & evenBytes) + ((zeroLanes >> 8) & evenBytes);
                const uint64_t zeros = (zeroLanes * 0x0001000100010001ull) >> 48;
                nonEmpty += (end - first) * cBrickWidth - zeros;
            }
            if (tailBytes != 0)
            {
                const unsigned char* tail = row + fullGroups * cBrickWidth;
                pOccupied[fullGroups] |= orOfBytes(tail, tailBytes);
                nonEmpty += countNonZeroVoxels(tail, tailBytes, 1);
            }
        }
    }
    return nonEmpty;
}

// Copies the (W + 2)³ window of the band around one node, from pOffset bytes into each slice, into its
// brick: rows of the full brick width, of a size known at compile time so that they stay inline, or the
// narrower rows of a node at the volume's x ends, which start at column pFirstI.
template <size_t RowBytes>
void copyWindow(unsigned char* pBrick, const unsigned char* const* pSlices, size_t pOffset, size_t pRowBytes)
{
    for (size_t k = 0; k < cSide; ++k)
    {
        const unsigned char* rows = pSlices[k] + pOffset;
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + (k * cSide + j) * RowBytes, rows + j * pRowBytes, RowBytes);
        }
    }
}

void copyWindow(unsigned char* pBrick, const unsigned char* const* pSlices, size_t pOffset, size_t pRowBytes,
                size_t pVoxelBytes, size_t pFirstI, size_t pCopyBytes)
{
    if (pFirstI == 0 && pCopyBytes == cSide * pVoxelBytes)
    {
        switch (pVoxelBytes)
        {
        case 1:
            return copyWindow<cSide>(pBrick, pSlices, pOffset, pRowBytes);
        case 2:
            return copyWindow<cSide * 2>(pBrick, pSlices, pOffset, pRowBytes);
        case 4:
            return copyWindow<cSide * 4>(pBrick, pSlices, pOffset, pRowBytes);
        case 16:
            return copyWindow<cSide * 16>(pBrick, pSlices, pOffset, pRowBytes);
        }
    }
    for (size_t k = 0; k < cSide; ++k)
    {
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + ((k * cSide + j) * cSide + pFirstI) * pVoxelBytes,
                        pSlices[k] + pOffset + j * pRowBytes, pCopyBytes);
        }
    }
}
} // namespace

uint64_t LmRAWFileReader::markOccupiedNodes(const unsigned char* const* pSlices, size_t pSliceCount,
                                            size_t pOffset, size_t pRows, uint64_t* pOccupied) const
{
    const size_t sizeX = _volumeSize[0];
    switch (LmDataTypeHandler::canalByteSize(_dataType))
    {
    case 1:
        return markOccupied<1>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    case 2:
        return markOccupied<2>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    case 4:
        return markOccupied<4>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    default:
        return markOccupied<16>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    }
}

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

// The input around the node rows [nodeY0, nodeY0 + rows) of one node slab z: cSide slices, slice s holding
// volume slice 8z - 1 + s, each with the rows' voxel rows and the one row on each side, row r being volume
// row 8 nodeY0 - 1 + r; whatever lies outside the volume is zero.
struct LmRAWFileReader::Band
{
    std::unique_ptr<unsigned char, FreeDeleter> data;
    unsigned char* slices[cSide];
    size_t sliceBytes;
    // What the slices hold, so that the band of the next slab takes the two slices it shares with this one.
    bool held;
    unsigned int nodeZ;
    unsigned int nodeY0;
    size_t rows;
};

bool LmRAWFileReader::allocateBand(Band& pBand, size_t pSliceBytes, LmLevelFiles& pFiles)
{
    pBand.sliceBytes = pSliceBytes;
    pBand.held = false;
    const size_t bytes = cSide * pBand.sliceBytes;
    pBand.data.reset(static_cast<unsigned char*>(std::aligned_alloc(
        cAlignment, (std::max<size_t>(bytes, 1) + cAlignment - 1) / cAlignment * cAlignment)));
    if (!pBand.data)
    {
        pFiles.fail("no memory for " + std::to_string(bytes) + " bytes of '" + _inputFilename + "'");
        return false;
    }
    for (size_t s = 0; s < cSide; ++s)
    {
        pBand.slices[s] = pBand.data.get() + s * pBand.sliceBytes;
    }
    return true;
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
    // A source read in order (compressed data, a library's handle) is read on this thread alone.
    const bool converted = threads > 1 && pInput.allowsConcurrentReads()
                               ? convertOnThreads(pInput, coarser.get(), threads)
                               : convertOnThisThread(pInput, coarser.get());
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

bool LmRAWFileReader::convertOnThisThread(LmVolumeSource& pInput, LmCoarserLevelBuilder* pCoarser)
{
    const unsigned int nodes = _store->getNodeResolution();
    const unsigned int rows = getConversionRoute().getBandRows();
    Band band;
    if (!allocateBand(band, getConversionRoute().getBandSliceBytes(), _store->editLevelFiles()))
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
            if (!convertBand(pInput, band, nodeZ, nodeY0, nodeY1, bricks, occupied,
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

// What one slot of a conversion on several threads holds: the band of input of the thread producing its
// unit, and the unit's bricks, numbered from 0: those of a band of node rows, or, when the level below the
// finest is built with it, those of the two finest slabs under one coarser slab and of that coarser slab.
struct LmRAWFileReader::Unit
{
    Band band;
    std::vector<uint64_t> occupied;
    std::unique_ptr<LmBrickSlab> finest[2];
    std::unique_ptr<LmBrickSlab> coarser;
    std::unique_ptr<LmCoarserSlabFilter> filter;
    uint64_t nonEmptyVoxels = 0;
};

// The units are produced on worker threads, each from the input alone, and committed in their order on this
// thread, which numbers their bricks after those of the units before them and writes them, as the
// one-thread conversion does.
bool LmRAWFileReader::convertOnThreads(LmVolumeSource& pInput, LmCoarserLevelBuilder* pCoarser,
                                       unsigned int pThreads)
{
    const LmConversionRoute& route = getConversionRoute();
    LmLevelFiles& files = _store->editLevelFiles();
    LmLevelFiles* coarserFiles = _coarserStore ? &_coarserStore->editLevelFiles() : nullptr;
    const unsigned int nodes = _store->getNodeResolution();
    const unsigned int rows = route.getThreadBandRows();
    const unsigned int bands = (nodes + rows - 1) / rows;
    const size_t unitCount = pCoarser != nullptr ? nodes / 2 : static_cast<size_t>(nodes) * bands;
    const std::vector<LmDataTypeHandler::VoxelDataType> types(1, _dataType);
    std::vector<Unit> units(pThreads);

    auto produce = [&](size_t pUnit, unsigned int pSlot)
    {
        Unit& unit = units[pSlot];
        if (!unit.band.data)
        {
            if (!allocateBand(unit.band, route.getThreadBandSliceBytes(), files))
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
            return convertBand(pInput, unit.band, nodeZ, nodeY0, nodeY1, *unit.finest[0], unit.occupied,
                               nullptr, true, unit.nonEmptyVoxels);
        }
        if (!unit.coarser)
        {
            unit.coarser = pCoarser->makeSlab();
        }
        const unsigned int coarserZ = static_cast<unsigned int>(pUnit);
        unit.filter->begin(*unit.coarser, coarserZ);
        for (unsigned int half = 0; half < 2; ++half)
        {
            if (half == 1)
            {
                unit.filter->beginUpperHalf();
            }
            // The whole slab's bricks, from bands of a few node rows.
            const unsigned int nodeZ = 2 * coarserZ + half;
            unit.finest[half]->clear(nodeZ);
            for (unsigned int nodeY0 = 0; nodeY0 < nodes; nodeY0 += rows)
            {
                if (!convertBand(pInput, unit.band, nodeZ, nodeY0, std::min(nodes, nodeY0 + rows),
                                 *unit.finest[half], unit.occupied, unit.filter.get(), true,
                                 unit.nonEmptyVoxels))
                {
                    return false;
                }
            }
        }
        return true;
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
        Unit& unit = units[pSlot];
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

bool LmRAWFileReader::readBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                               size_t pRows) const
{
    const size_t rowBytes = static_cast<size_t>(_volumeSize[0]) * LmDataTypeHandler::canalByteSize(_dataType);
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    // Band rows [rowBegin, rowEnd) lie inside the volume.
    const size_t rowBegin = firstRow == 0 ? 1 : 0;
    const size_t rowEnd = std::max(rowBegin, std::min(pRows, _volumeSize[1] + 1 - firstRow));
    size_t first = 0;
    if (pBand.held && pBand.nodeZ + 1 == pNodeZ && pBand.nodeY0 == pNodeY0 && pBand.rows == pRows)
    {
        std::rotate(pBand.slices, pBand.slices + cBrickWidth, pBand.slices + cSide);
        first = cSide - cBrickWidth;
    }
    pBand.held = false;
    for (size_t s = first; s < cSide; ++s)
    {
        unsigned char* slice = pBand.slices[s];
        // Volume slice z - 1.
        const size_t z = static_cast<size_t>(pNodeZ) * cBrickWidth + s;
        if (z == 0 || z > _volumeSize[2] || rowBegin == rowEnd)
        {
            std::memset(slice, 0, pRows * rowBytes);
            continue;
        }
        std::memset(slice, 0, rowBegin * rowBytes);
        std::memset(slice + rowEnd * rowBytes, 0, (pRows - rowEnd) * rowBytes);
        if (!pInput.readRows(static_cast<unsigned int>(z - 1),
                             static_cast<unsigned int>(firstRow + rowBegin - 1), rowEnd - rowBegin,
                             slice + rowBegin * rowBytes))
        {
            return false;
        }
    }
    pBand.held = true;
    pBand.nodeZ = pNodeZ;
    pBand.nodeY0 = pNodeY0;
    pBand.rows = pRows;
    return true;
}

// Gives the nodes of rows [pNodeY0, pNodeY1) of slab pNodeZ that hold a non-zero voxel their bricks in
// pBricks; bricks are numbered in z, y, x order of their nodes. Each node row is marked and copied while its
// part of the band is in cache.
bool LmRAWFileReader::convertBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ,
                                  unsigned int pNodeY0, unsigned int pNodeY1, LmBrickSlab& pBricks,
                                  std::vector<uint64_t>& pOccupied, LmCoarserSlabFilter* pCoarser,
                                  bool pApart, uint64_t& pNonEmptyVoxels) const
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t rowBytes = sizeX * voxelBytes;
    const unsigned int nodes = static_cast<unsigned int>(pOccupied.size());
    const size_t firstSlice = static_cast<size_t>(pNodeZ) * cBrickWidth;
    const size_t slices =
        firstSlice < _volumeSize[2] ? std::min<size_t>(cBrickWidth, _volumeSize[2] - firstSlice) : 0;
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    const size_t bandRowCount = firstRow < _volumeSize[1]
                                    ? std::min<size_t>(static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth,
                                                       _volumeSize[1] - firstRow)
                                    : 0;
    if (slices == 0 || bandRowCount == 0)
    {
        return true;
    }
    const size_t haloRows =
        static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth + 2 * LmLevelFormat::cBorderSize;
    if (!readBand(pInput, pBand, pNodeZ, pNodeY0, haloRows))
    {
        return false;
    }
    // Room for a brick in every node over the volume, the most a band can need, taken once.
    if (!pBricks.reserve(pBricks.getBrickCount() +
                         static_cast<size_t>(pNodeY1 - pNodeY0) * ((sizeX + cBrickWidth - 1) / cBrickWidth)))
    {
        return false;
    }
    for (unsigned int nodeY = pNodeY0; nodeY < pNodeY1; ++nodeY)
    {
        const size_t y0 = static_cast<size_t>(nodeY - pNodeY0) * cBrickWidth;
        if (y0 >= bandRowCount)
        {
            break;
        }
        std::fill(pOccupied.begin(), pOccupied.end(), 0);
        pNonEmptyVoxels +=
            markOccupiedNodes(pBand.slices + 1, slices, (y0 + 1) * rowBytes,
                              std::min<size_t>(cBrickWidth, bandRowCount - y0), pOccupied.data());
        for (unsigned int nodeX = 0; nodeX < nodes; ++nodeX)
        {
            if (pOccupied[nodeX] == 0)
            {
                continue;
            }
            // The window's columns x0 - 1 to x0 + 8 that lie inside the volume; the rest of a brick at the
            // volume's x ends stays zero.
            const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
            const size_t first = x0 > 0 ? x0 - 1 : 0;
            const size_t end = std::min(sizeX, x0 + cBrickWidth + 1);
            const bool whole = end - first == cSide;
            const int brick =
                pApart
                    ? pBricks.addBrick(nodeX, nodeY, static_cast<uint32_t>(pBricks.getBrickCount()), !whole)
                    : pBricks.allocateBrick(nodeX, nodeY, !whole);
            if (brick < 0)
            {
                return false;
            }
            copyWindow(pBricks.getBrick(brick, 0), pBand.slices, y0 * rowBytes + first * voxelBytes, rowBytes,
                       voxelBytes, first + 1 - x0, (end - first) * voxelBytes);
            if (pCoarser != nullptr && !pCoarser->addFinerBrick(pBricks, brick, nodeX, nodeY))
            {
                return false;
            }
        }
    }
    return true;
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
