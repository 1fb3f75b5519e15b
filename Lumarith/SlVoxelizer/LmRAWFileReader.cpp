#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <Lumarith/SlVoxelizer/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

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

bool isZero(const unsigned char* pData, size_t pBytes)
{
    return pBytes == 0 || (pData[0] == 0 && std::memcmp(pData, pData + 1, pBytes - 1) == 0);
}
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
    LmBrickSlab bricks(*_store, {0});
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

        bricks.clear(nodeZ);
        for (unsigned int nodeY = 0; nodeY < nodes; ++nodeY)
        {
            for (unsigned int nodeX = 0; nodeX < nodes; ++nodeX)
            {
                // The part of the volume that lies in this node; the padding beyond it stays zero.
                const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
                const size_t y0 = static_cast<size_t>(nodeY) * cBrickWidth;
                if (x0 >= sizeX || y0 >= sizeY || slices == 0)
                {
                    continue;
                }
                const size_t width = std::min<size_t>(cBrickWidth, sizeX - x0);
                const size_t height = std::min<size_t>(cBrickWidth, sizeY - y0);
                const unsigned char* origin = slab.get() + (y0 * sizeX + x0) * voxelBytes;

                bool empty = true;
                for (size_t k = 0; k < slices && empty; ++k)
                {
                    for (size_t j = 0; j < height && empty; ++j)
                    {
                        empty = isZero(origin + k * sliceBytes + j * rowBytes, width * voxelBytes);
                    }
                }
                if (empty)
                {
                    continue;
                }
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
                        std::memcpy(interior + (((k + 1) * cSide + j + 1) * cSide + 1) * voxelBytes, row,
                                    width * voxelBytes);
                        for (size_t i = 0; i < width; ++i)
                        {
                            _nonEmptyVoxels += isZero(row + i * voxelBytes, voxelBytes) ? 0 : 1;
                        }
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
