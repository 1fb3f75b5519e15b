#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>
#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
const size_t cSide = cBrickWidth + 2;
const size_t cAlignment = 4096;

struct FreeDeleter
{
    void operator()(unsigned char* pData) const { std::free(pData); }
};

// ORs the bytes of every 8-voxel row segment of the band's interior slices into the word of the node it lies
// in, in one pass in file order; a node holds a non-zero voxel exactly when its word ends up non-zero.
template <size_t VoxelBytes>
void markOccupied(const unsigned char* pInterior, size_t pSlices, size_t pSliceBytes, size_t pSizeX,
                  size_t pSizeY, size_t pNodes, std::vector<uint64_t>& pOccupied)
{
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailBytes = (pSizeX % cBrickWidth) * VoxelBytes;
    for (size_t k = 0; k < pSlices; ++k)
    {
        const unsigned char* row = pInterior + k * pSliceBytes;
        for (size_t y = 0; y < pSizeY; ++y, row += pSizeX * VoxelBytes)
        {
            uint64_t* nodeRow = pOccupied.data() + (y / cBrickWidth) * pNodes;
            for (size_t group = 0; group < fullGroups; ++group)
            {
                nodeRow[group] |= orOfBytes(row + group * cBrickWidth * VoxelBytes, cBrickWidth * VoxelBytes);
            }
            if (tailBytes != 0)
            {
                nodeRow[fullGroups] |= orOfBytes(row + fullGroups * cBrickWidth * VoxelBytes, tailBytes);
            }
        }
    }
}

// Copies the (W + 2)³ window of the band around one node into its brick: rows of the full brick width, of
// a size known at compile time so that they stay inline, or narrower rows at the volume's x ends.
template <size_t RowBytes>
void copyWindow(unsigned char* pBrick, const unsigned char* pOrigin, size_t pSliceBytes, size_t pRowBytes)
{
    for (size_t k = 0; k < cSide; ++k)
    {
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + (k * cSide + j) * RowBytes, pOrigin + k * pSliceBytes + j * pRowBytes,
                        RowBytes);
        }
    }
}

void copyWindow(unsigned char* pBrick, const unsigned char* pOrigin, size_t pSliceBytes, size_t pRowBytes,
                size_t pVoxelBytes, size_t pFirstI, size_t pCopyBytes)
{
    if (pFirstI == 0 && pCopyBytes == cSide * pVoxelBytes)
    {
        switch (pVoxelBytes)
        {
        case 1:
            return copyWindow<cSide>(pBrick, pOrigin, pSliceBytes, pRowBytes);
        case 2:
            return copyWindow<cSide * 2>(pBrick, pOrigin, pSliceBytes, pRowBytes);
        case 4:
            return copyWindow<cSide * 4>(pBrick, pOrigin, pSliceBytes, pRowBytes);
        case 16:
            return copyWindow<cSide * 16>(pBrick, pOrigin, pSliceBytes, pRowBytes);
        }
    }
    for (size_t k = 0; k < cSide; ++k)
    {
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + ((k * cSide + j) * cSide + pFirstI) * pVoxelBytes,
                        pOrigin + k * pSliceBytes + j * pRowBytes, pCopyBytes);
        }
    }
}
} // namespace

void LmRAWFileReader::markOccupiedNodes(const unsigned char* pInterior, size_t pSlices, size_t pSliceBytes,
                                        size_t pRows, std::vector<uint64_t>& pOccupied) const
{
    std::fill(pOccupied.begin(), pOccupied.end(), 0);
    const size_t nodes = _store->getNodeResolution();
    const size_t sizeX = _volumeSize[0];
    switch (LmDataTypeHandler::canalByteSize(_dataType))
    {
    case 1:
        return markOccupied<1>(pInterior, pSlices, pSliceBytes, sizeX, pRows, nodes, pOccupied);
    case 2:
        return markOccupied<2>(pInterior, pSlices, pSliceBytes, sizeX, pRows, nodes, pOccupied);
    case 4:
        return markOccupied<4>(pInterior, pSlices, pSliceBytes, sizeX, pRows, nodes, pOccupied);
    default:
        return markOccupied<16>(pInterior, pSlices, pSliceBytes, sizeX, pRows, nodes, pOccupied);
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
    _store.reset();
    _dataStructureIOHandler = nullptr;

    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const uint64_t expected =
        static_cast<uint64_t>(_volumeSize[0]) * _volumeSize[1] * _volumeSize[2] * voxelBytes;
    if (getPaddedResolution(_volumeSize[0], _volumeSize[1], _volumeSize[2]) != _dataResolution)
    {
        std::cerr << "LmRAWFileReader : data resolution " << _dataResolution << " does not match the volume "
                  << _volumeSize[0] << " x " << _volumeSize[1] << " x " << _volumeSize[2] << std::endl;
        return false;
    }

    std::string problem;
    std::unique_ptr<FILE, int (*)(FILE*)> input(SlUtils::LmRegularFile::open(_inputFilename, &problem),
                                                &std::fclose);
    struct stat status;
    if (!input || fstat(fileno(input.get()), &status) != 0)
    {
        std::cerr << "LmRAWFileReader : cannot read '" << _inputFilename << "': " << problem << std::endl;
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) != expected)
    {
        std::cerr << "LmRAWFileReader : '" << _inputFilename << "' holds " << status.st_size << " bytes, but "
                  << _volumeSize[0] << " x " << _volumeSize[1] << " x " << _volumeSize[2] << " voxels of "
                  << LmDataTypeHandler::getTypeName(_dataType) << " need " << expected << " bytes"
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
        return convert(input.get());
    }
    catch (const std::bad_alloc&)
    {
        _store->editLevelFiles().fail("no memory to convert '" + _inputFilename + "'");
        return false;
    }
}

namespace
{
// Node rows per band: as many as the budget holds, counting the band of input (the node rows' voxel rows and
// the slices of their node slab, with the one voxel row and slice on each side that the bricks' borders
// take) and, at worst, a brick for every node of the band that lies over the volume.
size_t bandRows(size_t pRowBytes, size_t pNodesPerRow, size_t pBrickBytes, unsigned int pNodes)
{
    const size_t perNodeRow = cSide * cBrickWidth * pRowBytes + pNodesPerRow * pBrickBytes;
    const size_t halo = cSide * 2 * pRowBytes;
    const size_t budget = LmBrickSlab::getMemoryBudget();
    const size_t rows = perNodeRow != 0 && budget > halo ? (budget - halo) / perNodeRow : 1;
    return std::max<size_t>(1, std::min<size_t>(rows, pNodes));
}
} // namespace

// Every brick is written whole, border included: the border voxel that faces a node with a brick is that
// node's interior voxel, which is the volume's voxel there, and one that faces an empty node or the outside
// of the level is zero, as the volume (padded with zeros) is there. So a brick is the (W + 2)³ window of the
// volume around its node, and the border pass that follows has nothing to change.
bool LmRAWFileReader::convert(FILE* pInput)
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t rowBytes = sizeX * voxelBytes;
    const unsigned int nodes = _store->getNodeResolution();
    LmLevelFiles& files = _store->editLevelFiles();
    const size_t rows =
        bandRows(rowBytes, (sizeX + cBrickWidth - 1) / cBrickWidth, files.getBrickBytes(0), nodes);
    // The band of input: cSide slices of rows × 8 + 2 voxel rows.
    const Band band = {cSide * (rows * cBrickWidth + 2) * rowBytes, (rows * cBrickWidth + 2) * rowBytes};
    std::unique_ptr<unsigned char, FreeDeleter> data(static_cast<unsigned char*>(std::aligned_alloc(
        cAlignment, (std::max<size_t>(band.bytes, 1) + cAlignment - 1) / cAlignment * cAlignment)));
    if (!data)
    {
        files.fail("no memory for " + std::to_string(band.bytes) + " bytes of '" + _inputFilename + "'");
        return false;
    }

    LmBrickSlab bricks(files, {0});
    std::vector<uint64_t> occupied(static_cast<size_t>(nodes) * rows);
    for (unsigned int nodeZ = 0; nodeZ < nodes; ++nodeZ)
    {
        for (unsigned int nodeY0 = 0; nodeY0 < nodes; nodeY0 += static_cast<unsigned int>(rows))
        {
            const unsigned int nodeY1 =
                std::min<unsigned int>(nodes, nodeY0 + static_cast<unsigned int>(rows));
            if (!convertBand(pInput, data.get(), band, nodeZ, nodeY0, nodeY1, bricks, occupied))
            {
                return false;
            }
        }
        getProgress().onVolumeSlab(nodeZ, nodes);
    }
    files.markBordersFilled(0);
    return _store->isValid();
}

// Slice s of the band holds volume slice pFirstSlice - 1 + s and its row r volume row pFirstRow - 1 + r, for
// pRows rows; whatever lies outside the volume is zero.
bool LmRAWFileReader::readBand(FILE* pInput, unsigned char* pData, const Band& pBand, size_t pFirstSlice,
                               size_t pFirstRow, size_t pRows) const
{
    const size_t rowBytes = static_cast<size_t>(_volumeSize[0]) * LmDataTypeHandler::canalByteSize(_dataType);
    const uint64_t volumeSliceBytes = static_cast<uint64_t>(rowBytes) * _volumeSize[1];
    // Band rows [rowBegin, rowEnd) lie inside the volume.
    const size_t rowBegin = pFirstRow == 0 ? 1 : 0;
    const size_t rowEnd = std::max(rowBegin, std::min(pRows, _volumeSize[1] + 1 - pFirstRow));
    for (size_t s = 0; s < cSide; ++s)
    {
        unsigned char* slice = pData + s * pBand.sliceBytes;
        const size_t z = pFirstSlice + s;
        if (z == 0 || z > _volumeSize[2] || rowBegin == rowEnd)
        {
            std::memset(slice, 0, pRows * rowBytes);
            continue;
        }
        std::memset(slice, 0, rowBegin * rowBytes);
        std::memset(slice + rowEnd * rowBytes, 0, (pRows - rowEnd) * rowBytes);
        const uint64_t offset = (z - 1) * volumeSliceBytes + (pFirstRow + rowBegin - 1) * rowBytes;
        const size_t bytes = (rowEnd - rowBegin) * rowBytes;
        if (fseeko(pInput, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(slice + rowBegin * rowBytes, 1, bytes, pInput) != bytes)
        {
            std::cerr << "LmRAWFileReader : '" << _inputFilename << "' is shorter than its size says"
                      << std::endl;
            return false;
        }
    }
    return true;
}

// Writes the nodes of rows [pNodeY0, pNodeY1) of slab pNodeZ that hold a non-zero voxel; bricks are numbered
// in z, y, x order of their nodes.
bool LmRAWFileReader::convertBand(FILE* pInput, unsigned char* pData, const Band& pBand, unsigned int pNodeZ,
                                  unsigned int pNodeY0, unsigned int pNodeY1, LmBrickSlab& pBricks,
                                  std::vector<uint64_t>& pOccupied)
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t rowBytes = sizeX * voxelBytes;
    const unsigned int nodes = _store->getNodeResolution();
    const size_t firstSlice = static_cast<size_t>(pNodeZ) * cBrickWidth;
    const size_t slices =
        firstSlice < _volumeSize[2] ? std::min<size_t>(cBrickWidth, _volumeSize[2] - firstSlice) : 0;
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    const size_t bandRowCount = firstRow < _volumeSize[1]
                                    ? std::min<size_t>(static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth,
                                                       _volumeSize[1] - firstRow)
                                    : 0;
    const size_t haloRows = static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth + 2;
    if (slices > 0 && bandRowCount > 0 && !readBand(pInput, pData, pBand, firstSlice, firstRow, haloRows))
    {
        return false;
    }
    const unsigned char* interior = pData + pBand.sliceBytes + rowBytes;
    markOccupiedNodes(interior, bandRowCount > 0 ? slices : 0, pBand.sliceBytes, bandRowCount, pOccupied);

    pBricks.clear(pNodeZ, pNodeY0, pNodeY1);
    // Room for a brick in every node over the volume, the most a band can need, taken once.
    if (!pBricks.reserve(static_cast<size_t>(pNodeY1 - pNodeY0) * ((sizeX + cBrickWidth - 1) / cBrickWidth)))
    {
        return false;
    }
    for (unsigned int nodeY = pNodeY0; nodeY < pNodeY1; ++nodeY)
    {
        for (unsigned int nodeX = 0; nodeX < nodes; ++nodeX)
        {
            if (pOccupied[static_cast<size_t>(nodeY - pNodeY0) * nodes + nodeX] == 0)
            {
                continue;
            }
            const int brick = pBricks.allocateBrick(nodeX, nodeY);
            if (brick < 0)
            {
                return false;
            }
            // The window's columns x0 - 1 to x0 + 8 that lie inside the volume.
            const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
            const size_t first = x0 > 0 ? x0 - 1 : 0;
            const size_t end = std::min(sizeX, x0 + cBrickWidth + 1);
            const size_t y0 = static_cast<size_t>(nodeY - pNodeY0) * cBrickWidth;
            copyWindow(pBricks.getBrick(brick, 0), pData + y0 * rowBytes + first * voxelBytes,
                       pBand.sliceBytes, rowBytes, voxelBytes, first + 1 - x0, (end - first) * voxelBytes);

            const size_t width = std::min<size_t>(cBrickWidth, sizeX - x0);
            const size_t height = std::min<size_t>(cBrickWidth, bandRowCount - y0);
            for (size_t k = 0; k < slices; ++k)
            {
                for (size_t j = 0; j < height; ++j)
                {
                    const unsigned char* row =
                        interior + k * pBand.sliceBytes + (y0 + j) * rowBytes + x0 * voxelBytes;
                    _nonEmptyVoxels += countNonZeroVoxels(row, width, voxelBytes);
                }
            }
        }
    }
    return pBricks.write(true);
}

bool LmRAWFileReader::generateMipmapPyramid()
{
    // Close the finest level before the pyramid reopens it through a store of its own.
    _dataStructureIOHandler = nullptr;
    _store.reset();
    return LmIRAWFileReader::generateMipmapPyramid();
}

} // namespace SlVoxelizer
