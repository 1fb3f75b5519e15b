#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

namespace SlVoxelizer
{

namespace
{
// Largest level whose node count N³ still fits the 32-bit node arithmetic.
const unsigned int cMaxLevel = 10;
const unsigned int cMaxBricks = 1u << 30;
// Widest brick whose (W + 2)³ voxels, and so every voxel number in it, still fit the 32-bit brick size.
const unsigned int cMaxBrickWidth = 1623;
// Node words are read and written in runs of this many when a whole node file is scanned or created.
const size_t cNodeChunk = 1 << 16;

std::string describeErrno()
{
    return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}
} // namespace

LmDataStructureIOHandler::LmDataStructureIOHandler(const std::string& pBaseName, unsigned int pLevel,
                                                   unsigned int pBrickWidth, VoxelDataType pDataType,
                                                   bool pNewFiles)
    : _level(pLevel), _brickWidth(pBrickWidth), _dataTypes(1, pDataType)
{
    initialize(pBaseName, pNewFiles);
}

LmDataStructureIOHandler::LmDataStructureIOHandler(const std::string& pBaseName, unsigned int pLevel,
                                                   unsigned int pBrickWidth,
                                                   const std::vector<VoxelDataType>& pDataTypes,
                                                   bool pNewFiles)
    : _level(pLevel), _brickWidth(pBrickWidth), _dataTypes(pDataTypes)
{
    initialize(pBaseName, pNewFiles);
}

void LmDataStructureIOHandler::initialize(const std::string& pBaseName, bool pNewFiles)
{
    _nodeResolution = _level <= cMaxLevel ? 1u << _level : 0;
    _voxelResolution = _brickWidth * _nodeResolution;
    _brickSize = (_brickWidth + 2) * (_brickWidth + 2) * (_brickWidth + 2);
    _nodeFile = nullptr;
    _brickNumber = 0;
    _isLoaded = false;
    _currentNodePosition[0] = _currentNodePosition[1] = _currentNodePosition[2] = 0;
    _currentNode = _cEmptyNodeFlag;
    _isValid = true;

    std::ostringstream problem;
    if (_level > cMaxLevel)
    {
        problem << "level " << _level << " is beyond the largest level " << cMaxLevel;
    }
    else if (_brickWidth == 0 || _brickWidth > cMaxBrickWidth)
    {
        problem << "brick width " << _brickWidth << " is outside 1 to " << cMaxBrickWidth;
    }
    else if (_dataTypes.empty())
    {
        problem << "no data channel";
    }
    for (VoxelDataType type : _dataTypes)
    {
        if (LmDataTypeHandler::canalByteSize(type) == 0 && problem.str().empty())
        {
            problem << "unknown voxel data type " << static_cast<int>(type);
        }
    }
    if (!problem.str().empty())
    {
        _nodeFileName = getFileNameNode(pBaseName, _level, _brickWidth);
        fail("cannot open level '" + _nodeFileName + "': " + problem.str());
        _dataTypes.clear();
        return;
    }
    openFiles(pBaseName, pNewFiles);
}

LmDataStructureIOHandler::~LmDataStructureIOHandler()
{
    saveNodeandBrick();
    if (_nodeFile != nullptr)
    {
        std::fclose(_nodeFile);
    }
    for (size_t channel = 0; channel < _brickFiles.size(); ++channel)
    {
        ::operator delete(_brickBuffers[channel]);
        if (_brickFiles[channel] != nullptr)
        {
            std::fclose(_brickFiles[channel]);
        }
    }
}

std::string LmDataStructureIOHandler::getFileNameNode(const std::string& pBaseName, unsigned int pLevel,
                                                      unsigned int pBrickWidth)
{
    std::ostringstream name;
    name << pBaseName << "_BR" << pBrickWidth << "_B1_L" << pLevel << ".nodes";
    return name.str();
}

std::string LmDataStructureIOHandler::getFileNameBrick(const std::string& pBaseName, unsigned int pLevel,
                                                       unsigned int pBrickWidth, unsigned int pChannel,
                                                       const std::string& pTypeName)
{
    std::ostringstream name;
    name << pBaseName << "_BR" << pBrickWidth << "_B1_L" << pLevel << "_C" << pChannel << "_" << pTypeName
         << ".bricks";
    return name.str();
}

void LmDataStructureIOHandler::fail(const std::string& pMessage)
{
    // Only the first failure is reported: later ones are consequences of it.
    if (_isValid)
    {
        std::cerr << "LmDataStructureIOHandler : " << pMessage << std::endl;
    }
    _isValid = false;
}

FILE* LmDataStructureIOHandler::openFile(const std::string& pName, bool pNewFiles)
{
    FILE* file = nullptr;
    if (!pNewFiles)
    {
        file = std::fopen(pName.c_str(), "rb+");
    }
    if (file == nullptr)
    {
        errno = 0;
        file = std::fopen(pName.c_str(), "wb+");
        if (file == nullptr)
        {
            fail("cannot create '" + pName + "'" + describeErrno());
        }
    }
    return file;
}

bool LmDataStructureIOHandler::seek(FILE* pFile, uint64_t pOffset, const std::string& pName)
{
    if (!_isValid)
    {
        return false;
    }
    errno = 0;
    if (fseeko(pFile, static_cast<off_t>(pOffset), SEEK_SET) != 0)
    {
        fail("cannot seek in '" + pName + "'" + describeErrno());
        return false;
    }
    return true;
}

bool LmDataStructureIOHandler::readBytes(FILE* pFile, void* pData, size_t pSize, const std::string& pName)
{
    if (!_isValid)
    {
        return false;
    }
    errno = 0;
    if (std::fread(pData, 1, pSize, pFile) != pSize)
    {
        fail("'" + pName + "' is truncated: a read of " + std::to_string(pSize) + " bytes came up short" +
             describeErrno());
        return false;
    }
    return true;
}

bool LmDataStructureIOHandler::writeBytes(FILE* pFile, const void* pData, size_t pSize,
                                          const std::string& pName)
{
    if (!_isValid)
    {
        return false;
    }
    errno = 0;
    if (std::fwrite(pData, 1, pSize, pFile) != pSize || std::fflush(pFile) != 0)
    {
        fail("cannot write to '" + pName + "'" + describeErrno());
        return false;
    }
    return true;
}

void LmDataStructureIOHandler::openFiles(const std::string& pBaseName, bool pNewFiles)
{
    _nodeFileName = getFileNameNode(pBaseName, _level, _brickWidth);
    const uint64_t nodeCount = static_cast<uint64_t>(_nodeResolution) * _nodeResolution * _nodeResolution;
    std::vector<unsigned int> words(static_cast<size_t>(std::min<uint64_t>(nodeCount, cNodeChunk)));

    bool created = true;
    if (!pNewFiles)
    {
        _nodeFile = std::fopen(_nodeFileName.c_str(), "rb+");
        if (_nodeFile != nullptr)
        {
            created = false;
            for (uint64_t done = 0; done < nodeCount && _isValid; done += words.size())
            {
                size_t count = static_cast<size_t>(std::min<uint64_t>(words.size(), nodeCount - done));
                if (readBytes(_nodeFile, words.data(), count * 4, _nodeFileName))
                {
                    for (size_t i = 0; i < count; ++i)
                    {
                        _brickNumber += isEmpty(words[i]) ? 0 : 1;
                    }
                }
            }
        }
    }
    if (created)
    {
        _nodeFile = openFile(_nodeFileName, true);
        std::fill(words.begin(), words.end(), _cEmptyNodeFlag);
        for (uint64_t done = 0; done < nodeCount && _isValid; done += words.size())
        {
            size_t count = static_cast<size_t>(std::min<uint64_t>(words.size(), nodeCount - done));
            writeBytes(_nodeFile, words.data(), count * 4, _nodeFileName);
        }
    }

    for (size_t channel = 0; channel < _dataTypes.size(); ++channel)
    {
        const std::string typeName = LmDataTypeHandler::getTypeName(_dataTypes[channel]);
        _brickFileNames.push_back(
            getFileNameBrick(pBaseName, _level, _brickWidth, static_cast<unsigned int>(channel), typeName));
        FILE* file = _isValid ? openFile(_brickFileNames.back(), pNewFiles) : nullptr;
        _brickFiles.push_back(file);
        const size_t bytes =
            static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(_dataTypes[channel]);
        _brickBuffers.push_back(LmDataTypeHandler::allocateVoxels(_dataTypes[channel], _brickSize));
        std::memset(_brickBuffers.back(), 0, bytes);

        // A brick file must hold every brick its node file refers to.
        if (file != nullptr && !created && fseeko(file, 0, SEEK_END) == 0)
        {
            const uint64_t size = static_cast<uint64_t>(ftello(file));
            if (size < static_cast<uint64_t>(_brickNumber) * bytes)
            {
                fail("'" + _brickFileNames.back() + "' is truncated: " + std::to_string(size) +
                     " bytes for " + std::to_string(_brickNumber) + " bricks of " + std::to_string(bytes) +
                     " bytes");
            }
        }
    }
}

uint64_t LmDataStructureIOHandler::nodeOffset(const unsigned int* pNodePosition) const
{
    const uint64_t n = _nodeResolution;
    return 4 * ((pNodePosition[2] * n + pNodePosition[1]) * n + pNodePosition[0]);
}

uint64_t LmDataStructureIOHandler::brickOffset(unsigned int pNode, unsigned int pChannel) const
{
    return static_cast<uint64_t>(getBrickOffset(pNode)) * _brickSize *
           LmDataTypeHandler::canalByteSize(_dataTypes[pChannel]);
}

unsigned int LmDataStructureIOHandler::voxelIndexInBrick(const unsigned int* pVoxelPosition) const
{
    const unsigned int side = _brickWidth + 2;
    const unsigned int i = pVoxelPosition[0] % _brickWidth + 1;
    const unsigned int j = pVoxelPosition[1] % _brickWidth + 1;
    const unsigned int k = pVoxelPosition[2] % _brickWidth + 1;
    return (k * side + j) * side + i;
}

void LmDataStructureIOHandler::loadNodeandBrick(unsigned int* const pNodePosition)
{
    if (!_isValid)
    {
        return;
    }
    if (_isLoaded && _currentNodePosition[0] == pNodePosition[0] &&
        _currentNodePosition[1] == pNodePosition[1] && _currentNodePosition[2] == pNodePosition[2])
    {
        return;
    }
    saveNodeandBrick();

    std::memcpy(_currentNodePosition, pNodePosition, sizeof(_currentNodePosition));
    _currentNode = _cEmptyNodeFlag;
    if (seek(_nodeFile, nodeOffset(pNodePosition), _nodeFileName))
    {
        readBytes(_nodeFile, &_currentNode, 4, _nodeFileName);
    }
    for (size_t channel = 0; channel < _dataTypes.size(); ++channel)
    {
        const size_t bytes =
            static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(_dataTypes[channel]);
        if (isEmpty(_currentNode) || !_isValid)
        {
            std::memset(_brickBuffers[channel], 0, bytes);
        }
        else if (seek(_brickFiles[channel], brickOffset(_currentNode, static_cast<unsigned int>(channel)),
                      _brickFileNames[channel]))
        {
            readBytes(_brickFiles[channel], _brickBuffers[channel], bytes, _brickFileNames[channel]);
        }
    }
    _isLoaded = _isValid;
    if (!_isValid)
    {
        _currentNode = _cEmptyNodeFlag;
    }
}

void LmDataStructureIOHandler::saveNodeandBrick()
{
    if (!_isLoaded)
    {
        return;
    }
    _isLoaded = false;
    if (seek(_nodeFile, nodeOffset(_currentNodePosition), _nodeFileName))
    {
        writeBytes(_nodeFile, &_currentNode, 4, _nodeFileName);
    }
    if (!isEmpty(_currentNode))
    {
        writeCurrentBricks();
    }
}

void LmDataStructureIOHandler::writeCurrentBricks()
{
    for (size_t channel = 0; channel < _dataTypes.size(); ++channel)
    {
        const size_t bytes =
            static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(_dataTypes[channel]);
        if (seek(_brickFiles[channel], brickOffset(_currentNode, static_cast<unsigned int>(channel)),
                 _brickFileNames[channel]))
        {
            writeBytes(_brickFiles[channel], _brickBuffers[channel], bytes, _brickFileNames[channel]);
        }
    }
}

void LmDataStructureIOHandler::flush()
{
    saveNodeandBrick();
}

void LmDataStructureIOHandler::allocateBrick()
{
    unsigned int index;
    if (!takeBrickIndex(index))
    {
        return;
    }
    // The buffers hold zeros after loading an empty node; the new brick is written where its index says,
    // which is the end of a consistent brick file.
    _currentNode = index | _cBrickFlag;
    writeCurrentBricks();
}

bool LmDataStructureIOHandler::takeBrickIndex(unsigned int& pIndex)
{
    if (_brickNumber >= cMaxBricks)
    {
        fail("'" + _nodeFileName + "' already holds the largest number of bricks of a level");
        return false;
    }
    pIndex = _brickNumber++;
    return true;
}

bool LmDataStructureIOHandler::checkAccess(const unsigned int* pPosition, unsigned int pLimit,
                                           unsigned int pChannel)
{
    const bool inside = pPosition[0] < pLimit && pPosition[1] < pLimit && pPosition[2] < pLimit;
    const bool known = pChannel < _dataTypes.size();
    assert(inside && "position inside the level");
    assert(known && "pChannel < number of channels");
    return inside && known && _isValid;
}

void LmDataStructureIOHandler::getBrick(unsigned int* const pNodePosition, void* pOut, unsigned int pChannel)
{
    if (pChannel >= _dataTypes.size())
    {
        assert(!"pChannel < number of channels");
        return;
    }
    const size_t bytes =
        static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(_dataTypes[pChannel]);
    if (!checkAccess(pNodePosition, _nodeResolution, pChannel))
    {
        std::memset(pOut, 0, bytes);
        return;
    }
    loadNodeandBrick(pNodePosition);
    std::memcpy(pOut, _brickBuffers[pChannel], bytes);
}

void LmDataStructureIOHandler::setBrick(unsigned int* const pNodePosition, void* pIn, unsigned int pChannel)
{
    if (!checkAccess(pNodePosition, _nodeResolution, pChannel))
    {
        return;
    }
    loadNodeandBrick(pNodePosition);
    if (_isLoaded)
    {
        std::memcpy(_brickBuffers[pChannel], pIn,
                    static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(_dataTypes[pChannel]));
    }
}

unsigned int LmDataStructureIOHandler::getNode(unsigned int* const pNodePosition)
{
    if (!checkAccess(pNodePosition, _nodeResolution, 0))
    {
        return _cEmptyNodeFlag;
    }
    loadNodeandBrick(pNodePosition);
    return _currentNode;
}

namespace
{
// Truncates toward zero. A product that has no unsigned 32-bit value (-1 or less, 2^32 or more, NaN) becomes
// the largest value, which every range check refuses, instead of wrapping to a position inside the level.
unsigned int truncate(float pValue)
{
    if (!(pValue > -1.0f && pValue < 4294967296.0f))
    {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(pValue);
}
} // namespace

void LmDataStructureIOHandler::getNodePosition(float* const pPosition, unsigned int* const pOut)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        pOut[axis] = truncate(pPosition[axis] * static_cast<float>(_nodeResolution));
    }
}

void LmDataStructureIOHandler::getVoxelPosition(float* const pPosition, unsigned int* const pOut)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        pOut[axis] = truncate(pPosition[axis] * static_cast<float>(_voxelResolution));
    }
}

void LmDataStructureIOHandler::getVoxelPositionInBrick(float* const pPosition, unsigned int* const pOut)
{
    getVoxelPosition(pPosition, pOut);
    for (int axis = 0; axis < 3; ++axis)
    {
        pOut[axis] = pOut[axis] % _brickWidth + 1;
    }
}

void LmDataStructureIOHandler::getVoxel(unsigned int* const pVoxelPosition, void* pOut, unsigned int pChannel)
{
    if (pChannel >= _dataTypes.size())
    {
        assert(!"pChannel < number of channels");
        return;
    }
    const VoxelDataType type = _dataTypes[pChannel];
    if (!checkAccess(pVoxelPosition, _voxelResolution, pChannel))
    {
        std::memset(pOut, 0, LmDataTypeHandler::canalByteSize(type));
        return;
    }
    unsigned int node[3] = {pVoxelPosition[0] / _brickWidth, pVoxelPosition[1] / _brickWidth,
                            pVoxelPosition[2] / _brickWidth};
    loadNodeandBrick(node);
    std::memcpy(
        pOut, LmDataTypeHandler::getAddress(type, _brickBuffers[pChannel], voxelIndexInBrick(pVoxelPosition)),
        LmDataTypeHandler::canalByteSize(type));
}

void LmDataStructureIOHandler::getVoxel(float* const pPosition, void* pOut, unsigned int pChannel)
{
    unsigned int position[3];
    getVoxelPosition(pPosition, position);
    getVoxel(position, pOut, pChannel);
}

void LmDataStructureIOHandler::setVoxel(unsigned int* const pVoxelPosition, const void* pIn,
                                        unsigned int pChannel, unsigned int pByteCount)
{
    if (!checkAccess(pVoxelPosition, _voxelResolution, pChannel))
    {
        return;
    }
    const VoxelDataType type = _dataTypes[pChannel];
    unsigned int node[3] = {pVoxelPosition[0] / _brickWidth, pVoxelPosition[1] / _brickWidth,
                            pVoxelPosition[2] / _brickWidth};
    loadNodeandBrick(node);
    if (_isLoaded && isEmpty(_currentNode))
    {
        allocateBrick();
    }
    if (!_isValid)
    {
        return;
    }
    const unsigned int voxelBytes = LmDataTypeHandler::canalByteSize(type);
    assert(pByteCount <= voxelBytes && "pByteCount <= voxel size");
    const unsigned int bytes = (pByteCount == 0 || pByteCount > voxelBytes) ? voxelBytes : pByteCount;
    std::memcpy(
        LmDataTypeHandler::getAddress(type, _brickBuffers[pChannel], voxelIndexInBrick(pVoxelPosition)), pIn,
        bytes);
}

void LmDataStructureIOHandler::setVoxel(float* const pPosition, const void* pIn, unsigned int pChannel,
                                        unsigned int pByteCount)
{
    unsigned int position[3];
    getVoxelPosition(pPosition, position);
    setVoxel(position, pIn, pChannel, pByteCount);
}

} // namespace SlVoxelizer

namespace SlVoxelizer
{

void LmDataStructureIOHandler::computeBorders()
{
    std::cout << "LmDataStructureIOHandler::computeBorders()\n";
    const unsigned int channels = static_cast<unsigned int>(_dataTypes.size());
    for (unsigned int channel = 0; channel < channels && _isValid; ++channel)
    {
        // Borders are written from interiors only, which the pass never changes, so three slabs (below,
        // current, above) hold everything a slab's borders need.
        std::unique_ptr<LmBrickSlab> below;
        std::unique_ptr<LmBrickSlab> current(new LmBrickSlab(*this, {channel}));
        std::unique_ptr<LmBrickSlab> above;
        current->read(0);
        for (unsigned int z = 0; z < _nodeResolution && _isValid; ++z)
        {
            if (z + 1 < _nodeResolution)
            {
                if (!above)
                {
                    above.reset(new LmBrickSlab(*this, {channel}));
                }
                above->read(z + 1);
            }
            else
            {
                above.reset();
            }
            for (unsigned int y = 0; y < _nodeResolution; ++y)
            {
                std::cout << "computeBorders - Node : [ "
                          << "x"
                          << " / " << y << " / " << z << " ] - " << _nodeResolution << " - channel [ "
                          << channel << " / " << channels << " ]\n";
            }
            current->fillBorders(below.get(), above.get(), 0);
            current->write(false);
            std::swap(below, current);
            std::swap(current, above);
        }
    }
}

} // namespace SlVoxelizer
