#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmVolumeFormat.h>
#include <apps/lumarith/render/LmDeviceModel.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmDataTypeHandler Types;
typedef SlVoxelizer::LmLevelFormat Format;

// Files are read and copied to the device in pieces of this size, so host memory stays small.
const size_t cChunkBytes = size_t(8) << 20;

// "PATH changed while it was read": the file is not the one the model check read, or not as it read it.
std::string changedText(const std::string& pPath)
{
    return pPath + " changed while it was read";
}

class LmFile
{
public:
    explicit LmFile(const std::string& pPath) : _fd(open(pPath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    // Whether the open file is the one checked, of the size checked.
    bool isAsChecked(const LmFileIdentity& pIdentity, long long pBytes) const
    {
        struct stat info;
        if (fstat(_fd, &info) != 0 || info.st_size != pBytes)
            return false;
        const LmFileIdentity identity = {
            static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_ctim.tv_sec), static_cast<int64_t>(info.st_ctim.tv_nsec)};
        return identity == pIdentity;
    }
    ~LmFile()
    {
        if (_fd >= 0)
            close(_fd);
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

// The scalar the ray caster reads for one voxel of a channel of type pType.
template <typename Out, typename In>
void extract(const unsigned char* pIn, Out* pOut, size_t pVoxels, unsigned int pComponents)
{
    for (size_t i = 0; i < pVoxels; ++i)
    {
        In value;
        std::memcpy(&value, pIn + (i * pComponents + pComponents - 1) * sizeof(In), sizeof(In));
        pOut[i] = static_cast<Out>(value);
    }
}

void toScalars(VoxelType pType, const unsigned char* pIn, void* pOut, size_t pVoxels)
{
    // Files are little-endian, as is every host this runs on; big-endian hosts would swap here.
    switch (pType)
    {
    case Types::eUChar:
        std::memcpy(pOut, pIn, pVoxels);
        break;
    case Types::eUChar4:
        extract<uint8_t, uint8_t>(pIn, static_cast<uint8_t*>(pOut), pVoxels, 4);
        break;
    case Types::eUShort:
        std::memcpy(pOut, pIn, pVoxels * 2);
        break;
    case Types::eFloat:
        std::memcpy(pOut, pIn, pVoxels * 4);
        break;
    case Types::eFloat4:
        extract<float, float>(pIn, static_cast<float*>(pOut), pVoxels, 4);
        break;
    }
}

LmScalarType scalarTypeOf(VoxelType pType)
{
    switch (pType)
    {
    case Types::eUChar:
    case Types::eUChar4:
        return eScalarUInt8;
    case Types::eUShort:
        return eScalarUInt16;
    case Types::eFloat:
    case Types::eFloat4:
        break;
    }
    return eScalarFloat;
}

size_t scalarBytes(LmScalarType pType)
{
    return pType == eScalarUInt8 ? 1 : pType == eScalarUInt16 ? 2 : 4;
}

bool copyToDevice(void* pDevice, const void* pHost, size_t pBytes, const std::string& pWhat,
                  std::string& pError)
{
    const cudaError_t error = cudaMemcpy(pDevice, pHost, pBytes, cudaMemcpyHostToDevice);
    if (error != cudaSuccess)
    {
        pError = pWhat + ": cannot copy to device memory: " + cudaGetErrorString(error);
        return false;
    }
    return true;
}

} // namespace

LmDeviceModel::LmDeviceModel()
    : _bricks(nullptr), _level(0), _finestLevel(0), _brickWidth(0), _scalarType(eScalarUInt8), _brickCount(0),
      _deviceBytes(0)
{
    for (uint32_t*& nodes : _nodes)
        nodes = nullptr;
}

LmDeviceModel::~LmDeviceModel()
{
    release();
}

void LmDeviceModel::release()
{
    for (uint32_t*& nodes : _nodes)
    {
        if (nodes != nullptr)
            cudaFree(nodes);
        nodes = nullptr;
    }
    if (_bricks != nullptr)
        cudaFree(_bricks);
    _bricks = nullptr;
    _deviceBytes = 0;
}

bool LmDeviceModel::allocate(void** pPointer, uint64_t pBytes, const std::string& pWhat, std::string& pError)
{
    const cudaError_t error = cudaMalloc(pPointer, static_cast<size_t>(pBytes));
    if (error != cudaSuccess)
    {
        *pPointer = nullptr;
        pError = pWhat + ": cannot allocate " + formatBytes(pBytes) +
                 " of device memory: " + cudaGetErrorString(error);
        return false;
    }
    _deviceBytes += pBytes;
    return true;
}

bool LmDeviceModel::load(const LmModelReport& pModel, unsigned int pLevel, std::string& pError)
{
    release();
    _level = pLevel;
    _finestLevel = static_cast<unsigned int>(pModel.levels.size()) - 1;
    _brickWidth = pModel.brickWidth;
    _brickCount = pModel.levels[pLevel].bricks;
    for (unsigned int level = 0; level <= pLevel; ++level)
        if (!loadNodes(pModel.levels[level], level == pLevel, pError))
            return false;
    return loadBricks(pModel.levels[pLevel].brickFiles[0], pError);
}

bool LmDeviceModel::loadNodes(const LmModelLevel& pChecked, bool pDrawn, std::string& pError)
{
    const std::string& pPath = pChecked.nodeFile;
    const unsigned int pLevel = pChecked.index;
    const uint64_t bytes = Format::getNodeFileBytes(pLevel);
    if (!allocate(reinterpret_cast<void**>(&_nodes[pLevel]), bytes, pPath, pError))
        return false;
    LmFile file(pPath);
    if (file.fd() < 0)
    {
        pError = pPath + ": cannot read: " + errorText();
        return false;
    }
    if (!file.isAsChecked(pChecked.nodeIdentity, pChecked.nodeBytes))
    {
        pError = changedText(pPath);
        return false;
    }
    // The words of the drawn level index its bricks: each is checked again as loaded, so that the caster
    // never reads a brick the load did not bring in, whatever happened to the file after the check.
    uint64_t bricks = 0;
    LmAlignedBuffer buffer(cChunkBytes);
    for (uint64_t done = 0; done < bytes;)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - done, buffer.size()));
        const long long count = readFull(file.fd(), buffer.data(), want);
        if (count != static_cast<long long>(want))
        {
            pError = count < 0 ? pPath + ": cannot read: " + errorText() : changedText(pPath);
            return false;
        }
        uint32_t* words = reinterpret_cast<uint32_t*>(buffer.data());
        bool wellFormed = true;
        for (size_t i = 0; i < want / Format::cNodeWordBytes; ++i)
        {
            const uint32_t word = le32toh(words[i]);
            words[i] = word;
            if (pDrawn && word != 0)
            {
                ++bricks;
                wellFormed =
                    wellFormed && Format::isWellFormed(word) && Format::getBrickIndex(word) < _brickCount;
            }
        }
        if (!wellFormed || bricks > _brickCount)
        {
            pError = changedText(pPath);
            return false;
        }
        if (!copyToDevice(reinterpret_cast<unsigned char*>(_nodes[pLevel]) + done, buffer.data(), want, pPath,
                          pError))
            return false;
        done += want;
    }
    if (pDrawn && bricks != _brickCount)
    {
        pError = changedText(pPath);
        return false;
    }
    return true;
}

bool LmDeviceModel::loadBricks(const LmModelBrickFile& pFile, std::string& pError)
{
    VoxelType type;
    parseVoxelType(pFile.typeName, type);
    _scalarType = scalarTypeOf(type);
    const uint64_t voxels = _brickCount * Format::getBrickVoxelCount(_brickWidth);
    if (voxels == 0)
        return true;
    const size_t voxelBytes = Types::canalByteSize(type);
    const size_t outBytes = scalarBytes(_scalarType);
    if (!allocate(&_bricks, voxels * outBytes, pFile.path, pError))
        return false;
    LmFile file(pFile.path);
    if (file.fd() < 0)
    {
        pError = pFile.path + ": cannot read: " + errorText();
        return false;
    }
    if (!file.isAsChecked(pFile.identity, pFile.bytes))
    {
        pError = changedText(pFile.path);
        return false;
    }
    const size_t chunkVoxels = cChunkBytes / voxelBytes;
    LmAlignedBuffer in(chunkVoxels * voxelBytes);
    std::vector<unsigned char> out(chunkVoxels * outBytes);
    for (uint64_t done = 0; done < voxels;)
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(voxels - done, chunkVoxels));
        const long long read = readFull(file.fd(), in.data(), count * voxelBytes);
        if (read != static_cast<long long>(count * voxelBytes))
        {
            pError = read < 0 ? pFile.path + ": cannot read: " + errorText() : changedText(pFile.path);
            return false;
        }
        toScalars(type, in.data(), out.data(), count);
        if (!copyToDevice(static_cast<unsigned char*>(_bricks) + done * outBytes, out.data(),
                          count * outBytes, pFile.path, pError))
            return false;
        done += count;
    }
    return true;
}

LmRayCastScene LmDeviceModel::scene() const
{
    LmRayCastScene scene = {};
    for (unsigned int level = 0; level < cMaxModelLevels; ++level)
        scene.nodes[level] = _nodes[level];
    scene.level = _level;
    scene.brickWidth = _brickWidth;
    scene.bricks = _bricks;
    scene.scalarType = _scalarType;
    scene.opacityExponent = static_cast<float>(uint64_t(1) << (_finestLevel - _level));
    scene.transfer = nullptr;
    scene.transferEntries = 0;
    return scene;
}

} // namespace LmApp
