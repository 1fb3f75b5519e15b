#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace SlVoxelizer
{

namespace
{
// Node words are read and written in runs of this many when a whole node file is scanned or created.
const size_t cNodeChunk = 1 << 16;

std::string describeErrno()
{
    return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}
} // namespace

LmLevelFiles::LmLevelFiles()
    : _level(0), _nodeResolution(0), _nodeCount(0), _brickWidth(0), _brickSize(0), _nodeFile(nullptr),
      _brickNumber(0), _isValid(true), _keepsFailure(false)
{
}

LmLevelFiles::~LmLevelFiles()
{
    close();
}

void LmLevelFiles::close()
{
    if (_nodeFile != nullptr)
    {
        std::fclose(_nodeFile);
        _nodeFile = nullptr;
    }
    for (FILE*& file : _brickFiles)
    {
        if (file != nullptr)
        {
            std::fclose(file);
            file = nullptr;
        }
    }
}

void LmLevelFiles::fail(const std::string& pMessage)
{
    // Only the first failure is reported: later ones are consequences of it.
    std::lock_guard<std::mutex> hold(_failure);
    if (_isValid.load(std::memory_order_acquire))
    {
        _failureMessage = pMessage;
        if (!_keepsFailure)
        {
            std::cerr << "LmDataStructureIOHandler : " << pMessage << std::endl;
        }
    }
    _isValid.store(false, std::memory_order_release);
}

std::string LmLevelFiles::getFailure() const
{
    std::lock_guard<std::mutex> hold(_failure);
    return _failureMessage;
}

void LmLevelFiles::setGeometry(unsigned int pLevel, unsigned int pBrickWidth)
{
    _level = pLevel;
    _nodeResolution = LmLevelFormat::getNodeResolution(pLevel);
    _nodeCount = LmLevelFormat::getNodeCount(pLevel);
    _brickWidth = pBrickWidth;
    _brickSize = static_cast<unsigned int>(LmLevelFormat::getBrickVoxelCount(pBrickWidth));
}

bool LmLevelFiles::describe(unsigned int pLevel, unsigned int pBrickWidth,
                            const std::vector<VoxelDataType>& pDataTypes)
{
    _keepsFailure = true;
    const std::string problem = checkGeometry(pLevel, pBrickWidth, pDataTypes);
    if (!problem.empty())
    {
        fail("cannot describe level " + std::to_string(pLevel) + ": " + problem);
        return false;
    }
    setGeometry(pLevel, pBrickWidth);
    for (VoxelDataType type : pDataTypes)
    {
        _brickBytes.push_back(static_cast<size_t>(LmLevelFormat::getBrickBytes(pBrickWidth, type)));
        _bordersFilled.push_back(false);
    }
    return true;
}

std::string LmLevelFiles::checkGeometry(unsigned int pLevel, unsigned int pBrickWidth,
                                        const std::vector<VoxelDataType>& pDataTypes)
{
    std::ostringstream problem;
    if (pLevel > LmLevelFormat::cMaxLevel)
    {
        problem << "level " << pLevel << " is beyond the largest level " << LmLevelFormat::cMaxLevel;
    }
    else if (pBrickWidth == 0 || pBrickWidth > LmLevelFormat::cMaxBrickWidth)
    {
        problem << "brick width " << pBrickWidth << " is outside 1 to " << LmLevelFormat::cMaxBrickWidth;
    }
    for (VoxelDataType type : pDataTypes)
    {
        if (LmDataTypeHandler::canalByteSize(type) == 0 && problem.str().empty())
        {
            problem << "unknown voxel data type " << static_cast<int>(type);
        }
    }
    return problem.str();
}

bool LmLevelFiles::open(const std::string& pBaseName, unsigned int pLevel, unsigned int pBrickWidth,
                        const std::vector<VoxelDataType>& pDataTypes, bool pNewFiles)
{
    _nodeFileName = LmLevelFormat::getFileNameNode(pBaseName, pLevel, pBrickWidth);
    const std::string problem = checkGeometry(pLevel, pBrickWidth, pDataTypes);
    if (!problem.empty())
    {
        fail("cannot open level '" + _nodeFileName + "': " + problem);
        return false;
    }

    setGeometry(pLevel, pBrickWidth);
    bool created = true;
    if (!pNewFiles)
    {
        _nodeFile = std::fopen(_nodeFileName.c_str(), "rb+");
        created = _nodeFile == nullptr;
        if (!created)
        {
            countBricks();
        }
    }
    if (created)
    {
        _nodeFile = openFile(_nodeFileName, true);
        createNodeFile();
    }

    for (size_t channel = 0; channel < pDataTypes.size(); ++channel)
    {
        const std::string typeName = LmDataTypeHandler::getTypeName(pDataTypes[channel]);
        _brickFileNames.push_back(LmLevelFormat::getFileNameBrick(
            pBaseName, pLevel, pBrickWidth, static_cast<unsigned int>(channel), typeName));
        _brickBytes.push_back(
            static_cast<size_t>(LmLevelFormat::getBrickBytes(pBrickWidth, pDataTypes[channel])));
        _bordersFilled.push_back(false);
        _brickFiles.push_back(_isValid ? openFile(_brickFileNames.back(), pNewFiles) : nullptr);
        if (!created)
        {
            checkBrickFile(channel);
        }
    }
    return _isValid;
}

FILE* LmLevelFiles::openFile(const std::string& pName, bool pNewFiles)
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

bool LmLevelFiles::countBricks()
{
    const uint64_t nodeCount = _nodeCount;
    std::vector<uint32_t> words(static_cast<size_t>(std::min<uint64_t>(nodeCount, cNodeChunk)));
    for (uint64_t done = 0; done < nodeCount && _isValid; done += words.size())
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(words.size(), nodeCount - done));
        if (readBytes(_nodeFile, words.data(), count * LmLevelFormat::cNodeWordBytes, _nodeFileName))
        {
            _brickNumber += static_cast<uint32_t>(std::count_if(words.begin(), words.begin() + count,
                                                                [](uint32_t pWord)
                                                                { return !LmLevelFormat::isEmpty(pWord); }));
        }
    }
    return _isValid;
}

bool LmLevelFiles::createNodeFile()
{
    const uint64_t nodeCount = _nodeCount;
    const std::vector<uint32_t> words(static_cast<size_t>(std::min<uint64_t>(nodeCount, cNodeChunk)),
                                      LmLevelFormat::cEmptyNode);
    for (uint64_t done = 0; done < nodeCount && _isValid; done += words.size())
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(words.size(), nodeCount - done));
        writeBytes(_nodeFile, words.data(), count * LmLevelFormat::cNodeWordBytes, _nodeFileName);
    }
    return _isValid;
}

// A brick file must hold every brick its node file refers to.
void LmLevelFiles::checkBrickFile(size_t pChannel)
{
    FILE* file = _brickFiles[pChannel];
    if (file == nullptr || fseeko(file, 0, SEEK_END) != 0)
    {
        return;
    }
    const uint64_t size = static_cast<uint64_t>(ftello(file));
    if (size < static_cast<uint64_t>(_brickNumber) * _brickBytes[pChannel])
    {
        fail("'" + _brickFileNames[pChannel] + "' is truncated: " + std::to_string(size) + " bytes for " +
             std::to_string(_brickNumber) + " bricks of " + std::to_string(_brickBytes[pChannel]) + " bytes");
    }
}

bool LmLevelFiles::seek(FILE* pFile, uint64_t pOffset, const std::string& pName)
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

bool LmLevelFiles::readBytes(FILE* pFile, void* pData, size_t pSize, const std::string& pName)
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

bool LmLevelFiles::writeBytes(FILE* pFile, const void* pData, size_t pSize, const std::string& pName)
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

bool LmLevelFiles::readBytesAt(FILE* pFile, uint64_t pOffset, void* pData, size_t pSize,
                               const std::string& pName)
{
    if (!isValid())
    {
        return false;
    }
    unsigned char* data = static_cast<unsigned char*>(pData);
    for (size_t done = 0; done < pSize;)
    {
        errno = 0;
        const ssize_t count =
            pread(fileno(pFile), data + done, pSize - done, static_cast<off_t>(pOffset + done));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            fail("'" + pName + "' is truncated: a read of " + std::to_string(pSize) + " bytes came up short" +
                 describeErrno());
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

bool LmLevelFiles::writeBytesAt(FILE* pFile, uint64_t pOffset, const void* pData, size_t pSize,
                                const std::string& pName)
{
    if (!isValid())
    {
        return false;
    }
    const unsigned char* data = static_cast<const unsigned char*>(pData);
    for (size_t done = 0; done < pSize;)
    {
        errno = 0;
        const ssize_t count =
            pwrite(fileno(pFile), data + done, pSize - done, static_cast<off_t>(pOffset + done));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            fail("cannot write to '" + pName + "'" + describeErrno());
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

bool LmLevelFiles::writeNodesAt(uint64_t pFirst, const uint32_t* pWords, size_t pCount)
{
    return writeBytesAt(_nodeFile, LmLevelFormat::cNodeWordBytes * pFirst, pWords,
                        LmLevelFormat::cNodeWordBytes * pCount, _nodeFileName);
}

bool LmLevelFiles::writeBricksAt(size_t pChannel, uint64_t pFirst, const void* pData, size_t pCount)
{
    return writeBytesAt(_brickFiles[pChannel], pFirst * _brickBytes[pChannel], pData,
                        pCount * _brickBytes[pChannel], _brickFileNames[pChannel]);
}

bool LmLevelFiles::readNodesAt(uint64_t pFirst, uint32_t* pWords, size_t pCount)
{
    return readBytesAt(_nodeFile, LmLevelFormat::cNodeWordBytes * pFirst, pWords,
                       LmLevelFormat::cNodeWordBytes * pCount, _nodeFileName);
}

bool LmLevelFiles::readBricksAt(size_t pChannel, uint64_t pFirst, void* pData, size_t pCount)
{
    return readBytesAt(_brickFiles[pChannel], pFirst * _brickBytes[pChannel], pData,
                       pCount * _brickBytes[pChannel], _brickFileNames[pChannel]);
}

bool LmLevelFiles::readNodes(uint64_t pFirst, uint32_t* pWords, size_t pCount)
{
    return seek(_nodeFile, LmLevelFormat::cNodeWordBytes * pFirst, _nodeFileName) &&
           readBytes(_nodeFile, pWords, LmLevelFormat::cNodeWordBytes * pCount, _nodeFileName);
}

bool LmLevelFiles::writeNodes(uint64_t pFirst, const uint32_t* pWords, size_t pCount)
{
    std::fill(_bordersFilled.begin(), _bordersFilled.end(), false);
    return seek(_nodeFile, LmLevelFormat::cNodeWordBytes * pFirst, _nodeFileName) &&
           writeBytes(_nodeFile, pWords, LmLevelFormat::cNodeWordBytes * pCount, _nodeFileName);
}

bool LmLevelFiles::readBricks(size_t pChannel, uint64_t pFirst, void* pData, size_t pCount)
{
    const std::string& name = _brickFileNames[pChannel];
    return seek(_brickFiles[pChannel], pFirst * _brickBytes[pChannel], name) &&
           readBytes(_brickFiles[pChannel], pData, pCount * _brickBytes[pChannel], name);
}

bool LmLevelFiles::writeBricks(size_t pChannel, uint64_t pFirst, const void* pData, size_t pCount)
{
    _bordersFilled[pChannel] = false;
    const std::string& name = _brickFileNames[pChannel];
    return seek(_brickFiles[pChannel], pFirst * _brickBytes[pChannel], name) &&
           writeBytes(_brickFiles[pChannel], pData, pCount * _brickBytes[pChannel], name);
}

bool LmLevelFiles::takeBrickIndex(uint32_t& pIndex)
{
    if (!_isValid)
    {
        return false;
    }
    if (_brickNumber >= LmLevelFormat::cMaxBricks)
    {
        fail("'" + _nodeFileName + "' already holds the largest number of bricks of a level");
        return false;
    }
    pIndex = _brickNumber++;
    return true;
}

bool LmLevelFiles::takeBrickIndices(uint32_t pCount, uint32_t& pFirst)
{
    if (!_isValid)
    {
        return false;
    }
    if (pCount > LmLevelFormat::cMaxBricks - _brickNumber)
    {
        fail("'" + _nodeFileName + "' already holds the largest number of bricks of a level");
        return false;
    }
    pFirst = _brickNumber;
    _brickNumber += pCount;
    return true;
}

} // namespace SlVoxelizer
