#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <vector>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = 8;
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

void LmRAWFileReader::markOccupiedNodes(const unsigned char* pSlab, size_t pSlices,
                                        std::vector<uint64_t>& pOccupied) const
{
    std::fill(pOccupied.begin(), pOccupied.end(), 0);
    const size_t nodes = _store->getNodeResolution();
    switch (LmDataTypeHandler::canalByteSize(_dataType))
    {
    case 1:
        return markOccupied<1>(pSlab, pSlices, _volumeSize[0], _volumeSize[1], nodes, pOccupied);
    case 2:
        return markOccupied<2>(pSlab, pSlices, _volumeSize[0], _volumeSize[1], nodes, pOccupied);
    case 4:
        return markOccupied<4>(pSlab, pSlices, _volumeSize[0], _volumeSize[1], nodes, pOccupied);
    default:
        return markOccupied<16>(pSlab, pSlices, _volumeSize[0], _volumeSize[1], nodes, pOccupied);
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

    struct stat status;
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(_inputFilename.c_str(), "rb"), &std::fclose);
    if (!input || fstat(fileno(input.get()), &status) != 0 || !S_ISREG(status.st_mode))
    {
        std::cerr << "LmRAWFileReader : cannot read '" << _inputFilename << "'"
                  << (errno != 0 ? std::string(": ") + std::strerror(errno)
                                 : std::string(": not a regular file"))
                  << std::endl;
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
    return convert(input.get());
}

bool LmRAWFileReader::convert(FILE* pInput)
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t sizeY = _volumeSize[1];
    const size_t sliceBytes = sizeX * sizeY * voxelBytes;
    const size_t rowBytes = sizeX * voxelBytes;
    const size_t slabBytes = sliceBytes * cBrickWidth;
    std::unique_ptr<unsigned char, FreeDeleter> slab(static_cast<unsigned char*>(std::aligned_alloc(
        cAlignment, (std::max<size_t>(slabBytes, 1) + cAlignment - 1) / cAlignment * cAlignment)));
    if (!slab)
    {
        std::cerr << "LmRAWFileReader : no memory for a slab of " << slabBytes << " bytes" << std::endl;
        return false;
    }

    const unsigned int nodes = _store->getNodeResolution();
    LmBrickSlab bricks(_store->editLevelFiles(), {0});
    std::vector<uint64_t> occupied(static_cast<size_t>(nodes) * nodes);
    for (unsigned int nodeZ = 0; nodeZ < nodes; ++nodeZ)
    {
        const size_t firstSlice = static_cast<size_t>(nodeZ) * cBrickWidth;
        const size_t slices =
            firstSlice < _volumeSize[2] ? std::min<size_t>(cBrickWidth, _volumeSize[2] - firstSlice) : 0;
        if (slices > 0 && std::fread(slab.get(), 1, slices * sliceBytes, pInput) != slices * sliceBytes)
        {
            std::cerr << "LmRAWFileReader : '" << _inputFilename << "' is shorter than its size says"
                      << std::endl;
            return false;
        }

        markOccupiedNodes(slab.get(), slices, occupied);

        bricks.clear(nodeZ);
        for (unsigned int nodeY = 0; nodeY < nodes; ++nodeY)
        {
            for (unsigned int nodeX = 0; nodeX < nodes; ++nodeX)
            {
                // The part of the volume that lies in this node; the padding beyond it stays zero.
                if (occupied[static_cast<size_t>(nodeY) * nodes + nodeX] == 0)
                {
                    continue;
                }
                const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
                const size_t y0 = static_cast<size_t>(nodeY) * cBrickWidth;
                const size_t width = std::min<size_t>(cBrickWidth, sizeX - x0);
                const size_t height = std::min<size_t>(cBrickWidth, sizeY - y0);
                const unsigned char* origin = slab.get() + (y0 * sizeX + x0) * voxelBytes;
                const int brick = bricks.allocateBrick(nodeX, nodeY);
                if (brick < 0)
                {
                    return false;
                }
                unsigned char* interior = bricks.getBrick(brick, 0);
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
        if (!bricks.write(true))
        {
            return false;
        }
    }
    return _store->isValid();
}

bool LmRAWFileReader::generateMipmapPyramid()
{
    // Close the finest level before the pyramid reopens it through a store of its own.
    _dataStructureIOHandler = nullptr;
    _store.reset();
    return LmIRAWFileReader::generateMipmapPyramid();
}

} // namespace SlVoxelizer
