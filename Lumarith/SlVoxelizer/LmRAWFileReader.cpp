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

// ORs the bytes of every 8-voxel row segment of a slab into the word of the node it lies in, in one pass in
// file order; a node holds a non-zero voxel exactly when its word ends up non-zero.
template <size_t VoxelBytes>
void markOccupied(const unsigned char* pSlab, size_t pSlices, size_t pSizeX, size_t pSizeY, size_t pNodes,
                  std::vector<uint64_t>& pOccupied)
{
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailBytes = (pSizeX % cBrickWidth) * VoxelBytes;
    const unsigned char* row = pSlab;
    for (size_t k = 0; k < pSlices; ++k)
    {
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
} // namespace

void LmRAWFileReader::markOccupiedNodes(const unsigned char* pBand, size_t pSlices, size_t pRows,
                                        std::vector<uint64_t>& pOccupied) const
{
    std::fill(pOccupied.begin(), pOccupied.end(), 0);
    const size_t nodes = _store->getNodeResolution();
    switch (LmDataTypeHandler::canalByteSize(_dataType))
    {
    case 1:
        return markOccupied<1>(pBand, pSlices, _volumeSize[0], pRows, nodes, pOccupied);
    case 2:
        return markOccupied<2>(pBand, pSlices, _volumeSize[0], pRows, nodes, pOccupied);
    case 4:
        return markOccupied<4>(pBand, pSlices, _volumeSize[0], pRows, nodes, pOccupied);
    default:
        return markOccupied<16>(pBand, pSlices, _volumeSize[0], pRows, nodes, pOccupied);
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
// Node rows per band: as many as the budget holds, counting the band of input and, at worst, a brick for
// every node of the band that lies over the volume.
size_t bandRows(size_t pRowBytes, size_t pNodesPerRow, size_t pBrickBytes, unsigned int pNodes)
{
    const size_t perNodeRow = cBrickWidth * cBrickWidth * pRowBytes + pNodesPerRow * pBrickBytes;
    const size_t rows = perNodeRow != 0 ? LmBrickSlab::getMemoryBudget() / perNodeRow : pNodes;
    return std::max<size_t>(1, std::min<size_t>(rows, pNodes));
}
} // namespace

bool LmRAWFileReader::convert(FILE* pInput)
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t rowBytes = sizeX * voxelBytes;
    const unsigned int nodes = _store->getNodeResolution();
    LmLevelFiles& files = _store->editLevelFiles();
    const size_t rows =
        bandRows(rowBytes, (sizeX + cBrickWidth - 1) / cBrickWidth, files.getBrickBytes(0), nodes);
    // The band of input: up to 8 slices of rows × 8 voxel rows.
    const size_t bandBytes = cBrickWidth * rows * cBrickWidth * rowBytes;
    std::unique_ptr<unsigned char, FreeDeleter> band(static_cast<unsigned char*>(std::aligned_alloc(
        cAlignment, (std::max<size_t>(bandBytes, 1) + cAlignment - 1) / cAlignment * cAlignment)));
    if (!band)
    {
        files.fail("no memory for " + std::to_string(bandBytes) + " bytes of '" + _inputFilename + "'");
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
            if (!convertBand(pInput, band.get(), nodeZ, nodeY0, nodeY1, bricks, occupied))
            {
                return false;
            }
        }
        getProgress().onVolumeSlab(nodeZ, nodes);
    }
    return _store->isValid();
}

bool LmRAWFileReader::readBand(FILE* pInput, unsigned char* pBand, size_t pFirstSlice, size_t pSlices,
                               size_t pFirstRow, size_t pRows) const
{
    const size_t rowBytes = static_cast<size_t>(_volumeSize[0]) * LmDataTypeHandler::canalByteSize(_dataType);
    const uint64_t sliceBytes = static_cast<uint64_t>(rowBytes) * _volumeSize[1];
    for (size_t k = 0; k < pSlices; ++k)
    {
        const uint64_t offset = (pFirstSlice + k) * sliceBytes + pFirstRow * rowBytes;
        const size_t bytes = pRows * rowBytes;
        if (fseeko(pInput, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(pBand + k * bytes, 1, bytes, pInput) != bytes)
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
bool LmRAWFileReader::convertBand(FILE* pInput, unsigned char* pBand, unsigned int pNodeZ,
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
    const size_t sliceBytes = bandRowCount * rowBytes;
    if (slices > 0 && bandRowCount > 0 &&
        !readBand(pInput, pBand, firstSlice, slices, firstRow, bandRowCount))
    {
        return false;
    }
    markOccupiedNodes(pBand, bandRowCount > 0 ? slices : 0, bandRowCount, pOccupied);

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
            // The part of the volume that lies in this node; the padding beyond it stays zero.
            if (pOccupied[static_cast<size_t>(nodeY - pNodeY0) * nodes + nodeX] == 0)
            {
                continue;
            }
            const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
            const size_t y0 = static_cast<size_t>(nodeY - pNodeY0) * cBrickWidth;
            const size_t width = std::min<size_t>(cBrickWidth, sizeX - x0);
            const size_t height = std::min<size_t>(cBrickWidth, bandRowCount - y0);
            const unsigned char* origin = pBand + (y0 * sizeX + x0) * voxelBytes;
            const int brick = pBricks.allocateBrick(nodeX, nodeY);
            if (brick < 0)
            {
                return false;
            }
            unsigned char* interior = pBricks.getBrick(brick, 0);
            for (size_t k = 0; k < slices; ++k)
            {
                for (size_t j = 0; j < height; ++j)
                {
                    const unsigned char* row = origin + k * sliceBytes + j * rowBytes;
                    copyVoxelBytes(interior + (((k + 1) * cSide + j + 1) * cSide + 1) * voxelBytes, row,
                                   width * voxelBytes);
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
