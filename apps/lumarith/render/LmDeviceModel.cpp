#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmVolumeFormat.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmEmptyDistances.h>
#include <apps/lumarith/render/LmShellBricks.h>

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

// Brick files are read and copied to the device in pieces of at most this size, so host memory stays small.
const size_t cChunkBytes = size_t(2) << 20;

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
    : _emptyDistances(nullptr), _bricks(nullptr), _level(0), _finestLevel(0), _brickWidth(0),
      _scalarType(eScalarUInt8), _brickCount(0), _shellCount(0), _emptyDistanceBytes(0), _deviceBytes(0)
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
    if (_emptyDistances != nullptr)
        cudaFree(_emptyDistances);
    _emptyDistances = nullptr;
    _emptyDistanceBytes = 0;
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
    _shellCount = 0;
    const LmModelBrickFile& bricks = pModel.levels[pLevel].brickFiles[0];
    VoxelType type;
    parseVoxelType(bricks.typeName, type);
    _scalarType = scalarTypeOf(type);
    // Every level's words are checked first, as each level's array is allocated; the drawn level's words
    // and bricks then give the shells of its empty nodes, and the coarser levels' words mark those as no
    // empty space before they go to the device.
    std::vector<std::vector<uint32_t>> words(pLevel + 1);
    for (unsigned int level = 0; level <= pLevel; ++level)
    {
        const LmModelLevel& checked = pModel.levels[level];
        if (!allocate(reinterpret_cast<void**>(&_nodes[level]), Format::getNodeFileBytes(level),
                      checked.nodeFile, pError) ||
            !readNodes(checked, level == pLevel, words[level], pError))
            return false;
    }
    LmShellBricks shells(words[pLevel].data(), pLevel, _brickWidth,
                         static_cast<unsigned int>(scalarBytes(_scalarType)), _brickCount);
    if (!gatherShells(bricks, type, shells, pError))
        return false;
    shells.finish();
    _shellCount = shells.count();
    if (!loadBricks(bricks, type, shells.scalars(), pError))
        return false;
    for (unsigned int level = 0; level <= pLevel; ++level)
    {
        std::vector<uint32_t>& levelWords = words[level];
        for (uint64_t node = 0; level < pLevel && node < levelWords.size(); ++node)
            if (Format::isEmpty(levelWords[node]) && shells.holdsShell(level, node))
                levelWords[node] = Format::makeNodeWord(0);
        if (!copyToDevice(_nodes[level], levelWords.data(), levelWords.size() * Format::cNodeWordBytes,
                          pModel.levels[level].nodeFile, pError))
            return false;
    }
    // The distances have no file: a failure names the drawn level's nodes.
    const std::vector<uint8_t> distances = LmEmptyDistances::compute(words[pLevel].data(), pLevel);
    if (distances.empty())
        return true;
    const std::string what = pModel.levels[pLevel].nodeFile + " (how far empty space reaches)";
    if (!allocate(reinterpret_cast<void**>(&_emptyDistances), distances.size(), what, pError))
        return false;
    _emptyDistanceBytes = distances.size();
    return copyToDevice(_emptyDistances, distances.data(), distances.size(), what, pError);
}

bool LmDeviceModel::gatherShells(const LmModelBrickFile& pFile, VoxelType pType, LmShellBricks& pShells,
                                 std::string& pError) const
{
    const size_t brickBytes =
        static_cast<size_t>(Format::getBrickVoxelCount(_brickWidth)) * scalarBytes(_scalarType);
    bool numbered = true;
    if (!readBricks(
            pFile, pType,
            [&](uint64_t pFirst, uint64_t pCount, const unsigned char* pScalars)
            {
                for (uint64_t i = 0; i < pCount && numbered; ++i)
                    numbered = pShells.addBrick(pFirst + i, pScalars + i * brickBytes);
                return numbered;
            },
            pError))
    {
        if (!numbered)
            pError =
                pFile.path + ": the empty nodes beside its bricks need more bricks than a level may hold";
        return false;
    }
    return true;
}

bool LmDeviceModel::readNodes(const LmModelLevel& pChecked, bool pDrawn, std::vector<uint32_t>& pWords,
                              std::string& pError) const
{
    const std::string& pPath = pChecked.nodeFile;
    const uint64_t bytes = Format::getNodeFileBytes(pChecked.index);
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
    pWords.assign(static_cast<size_t>(bytes / Format::cNodeWordBytes), 0u);
    const long long count = readFull(file.fd(), pWords.data(), static_cast<size_t>(bytes));
    if (count != static_cast<long long>(bytes))
    {
        pError = count < 0 ? pPath + ": cannot read: " + errorText() : changedText(pPath);
        return false;
    }
    // The words of the drawn level index its bricks: each is checked again as loaded, so that the caster
    // never reads a brick the load did not bring in, whatever happened to the file after the check.
    uint64_t bricks = 0;
    bool wellFormed = true;
    for (uint32_t& word : pWords)
    {
        word = le32toh(word);
        if (pDrawn && word != 0)
        {
            ++bricks;
            wellFormed =
                wellFormed && Format::isWellFormed(word) && Format::getBrickIndex(word) < _brickCount;
        }
    }
    if (!wellFormed || (pDrawn && bricks != _brickCount))
    {
        pError = changedText(pPath);
        return false;
    }
    return true;
}

bool LmDeviceModel::readBricks(const LmModelBrickFile& pFile, VoxelType pType, const BrickChunk& pChunk,
                               std::string& pError) const
{
    const uint64_t brickVoxels = Format::getBrickVoxelCount(_brickWidth);
    if (_brickCount == 0)
        return true;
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
    // Whole bricks at a time, as many as a chunk holds, and no more than the file has.
    const size_t voxelBytes = Types::canalByteSize(pType);
    const size_t outBytes = scalarBytes(_scalarType);
    const uint64_t chunkBricks =
        std::min<uint64_t>(_brickCount, std::max<uint64_t>(1, cChunkBytes / (brickVoxels * voxelBytes)));
    LmAlignedBuffer in(static_cast<size_t>(chunkBricks * brickVoxels * voxelBytes));
    std::vector<unsigned char> out(static_cast<size_t>(chunkBricks * brickVoxels * outBytes));
    for (uint64_t done = 0; done < _brickCount;)
    {
        const uint64_t count = std::min<uint64_t>(_brickCount - done, chunkBricks);
        const size_t voxels = static_cast<size_t>(count * brickVoxels);
        const long long read = readFull(file.fd(), in.data(), voxels * voxelBytes);
        if (read != static_cast<long long>(voxels * voxelBytes))
        {
            pError = read < 0 ? pFile.path + ": cannot read: " + errorText() : changedText(pFile.path);
            return false;
        }
        toScalars(pType, in.data(), out.data(), voxels);
        if (!pChunk(done, count, out.data()))
            return false;
        done += count;
    }
    return true;
}

bool LmDeviceModel::loadBricks(const LmModelBrickFile& pFile, VoxelType pType,
                               const std::vector<unsigned char>& pShells, std::string& pError)
{
    const uint64_t brickBytes = Format::getBrickVoxelCount(_brickWidth) * scalarBytes(_scalarType);
    const uint64_t bytes = _brickCount * brickBytes + pShells.size();
    if (bytes == 0)
        return true;
    if (!allocate(&_bricks, bytes, pFile.path, pError))
        return false;
    unsigned char* device = static_cast<unsigned char*>(_bricks);
    // The shells' scalars have no file: a failure to copy them names the drawn level's bricks.
    return readBricks(
               pFile, pType,
               [&](uint64_t pFirst, uint64_t pCount, const unsigned char* pScalars)
               {
                   return copyToDevice(device + pFirst * brickBytes, pScalars,
                                       static_cast<size_t>(pCount * brickBytes), pFile.path, pError);
               },
               pError) &&
           (pShells.empty() || copyToDevice(device + _brickCount * brickBytes, pShells.data(), pShells.size(),
                                            pFile.path + " (the empty nodes' shells)", pError));
}

uint64_t LmDeviceModel::shellBytes() const
{
    return _shellCount * Format::getBrickVoxelCount(_brickWidth) * scalarBytes(_scalarType);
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
    scene.emptyDistances = _emptyDistances;
    return scene;
}

} // namespace LmApp
