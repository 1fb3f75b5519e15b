#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBorderPass.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace SlVoxelizer
{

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
    _nodeResolution = _level <= LmLevelFormat::cMaxLevel ? LmLevelFormat::getNodeResolution(_level) : 0;
    _voxelResolution = _brickWidth * _nodeResolution;
    _brickSize = static_cast<unsigned int>(LmLevelFormat::getBrickVoxelCount(_brickWidth));
    _isLoaded = false;
    _progressObserver = nullptr;
    _currentNodePosition[0] = _currentNodePosition[1] = _currentNodePosition[2] = 0;
    _currentNode = _cEmptyNodeFlag;
    _files.reset(new LmLevelFiles());
    openFiles(pBaseName, pNewFiles);
}

void LmDataStructureIOHandler::openFiles(const std::string& pBaseName, bool pNewFiles)
{
    // A level whose geometry cannot be stored has no channel to address.
    if (!LmLevelFiles::checkGeometry(_level, _brickWidth, _dataTypes).empty())
    {
        _files->open(pBaseName, _level, _brickWidth, _dataTypes, pNewFiles);
        _dataTypes.clear();
        return;
    }
    _files->open(pBaseName, _level, _brickWidth, _dataTypes, pNewFiles);
    for (VoxelDataType type : _dataTypes)
    {
        const size_t bytes = static_cast<size_t>(_brickSize) * LmDataTypeHandler::canalByteSize(type);
        void* buffer = nullptr;
        try
        {
            buffer = LmDataTypeHandler::allocateVoxels(type, _brickSize);
            std::memset(buffer, 0, bytes);
        }
        catch (const std::bad_alloc&)
        {
            _files->fail("cannot allocate a brick buffer of " + std::to_string(bytes) + " bytes for '" +
                         _files->getNodeFileName() + "'");
        }
        _brickBuffers.push_back(buffer);
    }
}

LmDataStructureIOHandler::~LmDataStructureIOHandler()
{
    saveNodeandBrick();
    // The files close with _files; the node file first, then each brick file.
    _files.reset();
    for (void* buffer : _brickBuffers)
    {
        ::operator delete(buffer);
    }
}

std::string LmDataStructureIOHandler::getFileNameNode(const std::string& pBaseName, unsigned int pLevel,
                                                      unsigned int pBrickWidth)
{
    return LmLevelFormat::getFileNameNode(pBaseName, pLevel, pBrickWidth);
}

std::string LmDataStructureIOHandler::getFileNameBrick(const std::string& pBaseName, unsigned int pLevel,
                                                       unsigned int pBrickWidth, unsigned int pChannel,
                                                       const std::string& pTypeName)
{
    return LmLevelFormat::getFileNameBrick(pBaseName, pLevel, pBrickWidth, pChannel, pTypeName);
}

bool LmDataStructureIOHandler::isValid() const
{
    return _files->isValid();
}

unsigned int LmDataStructureIOHandler::getBrickNumber() const
{
    return _files->getBrickNumber();
}

const std::string& LmDataStructureIOHandler::getNodeFileName() const
{
    return _files->getNodeFileName();
}

const std::vector<std::string>& LmDataStructureIOHandler::getBrickFileNames() const
{
    return _files->getBrickFileNames();
}

LmLevelFiles& LmDataStructureIOHandler::editLevelFiles()
{
    saveNodeandBrick();
    return *_files;
}

uint64_t LmDataStructureIOHandler::nodeNumber(const unsigned int* pNodePosition) const
{
    return LmLevelFormat::getNodeNumber(_nodeResolution, pNodePosition[0], pNodePosition[1],
                                        pNodePosition[2]);
}

unsigned int LmDataStructureIOHandler::voxelIndexInBrick(const unsigned int* pVoxelPosition) const
{
    const unsigned int border = LmLevelFormat::cBorderSize;
    return LmLevelFormat::getVoxelNumberInBrick(_brickWidth, pVoxelPosition[0] % _brickWidth + border,
                                                pVoxelPosition[1] % _brickWidth + border,
                                                pVoxelPosition[2] % _brickWidth + border);
}

void LmDataStructureIOHandler::loadNodeandBrick(unsigned int* const pNodePosition)
{
    if (!_files->isValid())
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
    _files->readNodes(nodeNumber(pNodePosition), &_currentNode, 1);
    for (size_t channel = 0; channel < _dataTypes.size(); ++channel)
    {
        if (isEmpty(_currentNode) || !_files->isValid())
        {
            std::memset(_brickBuffers[channel], 0, _files->getBrickBytes(channel));
        }
        else
        {
            _files->readBricks(channel, getBrickOffset(_currentNode), _brickBuffers[channel], 1);
        }
    }
    _isLoaded = _files->isValid();
    if (!_isLoaded)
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
    _files->writeNodes(nodeNumber(_currentNodePosition), &_currentNode, 1);
    if (!isEmpty(_currentNode))
    {
        writeCurrentBricks();
    }
}

void LmDataStructureIOHandler::writeCurrentBricks()
{
    for (size_t channel = 0; channel < _dataTypes.size(); ++channel)
    {
        _files->writeBricks(channel, getBrickOffset(_currentNode), _brickBuffers[channel], 1);
    }
}

void LmDataStructureIOHandler::flush()
{
    saveNodeandBrick();
}

void LmDataStructureIOHandler::allocateBrick()
{
    uint32_t index;
    if (!_files->takeBrickIndex(index))
    {
        return;
    }
    // The buffers hold zeros after loading an empty node; the new brick is written where its index says,
    // which is the end of a consistent brick file.
    _currentNode = LmLevelFormat::makeNodeWord(index);
    writeCurrentBricks();
}

bool LmDataStructureIOHandler::checkAccess(const unsigned int* pPosition, unsigned int pLimit,
                                           unsigned int pChannel)
{
    const bool inside = pPosition[0] < pLimit && pPosition[1] < pLimit && pPosition[2] < pLimit;
    const bool known = pChannel < _dataTypes.size();
    assert(inside && "position inside the level");
    assert(known && "pChannel < number of channels");
    return inside && known && _files->isValid();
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
        pOut[axis] = pOut[axis] % _brickWidth + LmLevelFormat::cBorderSize;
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
    if (!_files->isValid())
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

void LmDataStructureIOHandler::computeBorders()
{
    LmProgressObserver& progress =
        _progressObserver != nullptr ? *_progressObserver : LmProgressObserver::getConsole();
    LmBorderPass::fillLevel(*this, LmConversionRoute::forModel(_voxelResolution, _dataTypes, _brickWidth),
                            progress);
}

} // namespace SlVoxelizer
