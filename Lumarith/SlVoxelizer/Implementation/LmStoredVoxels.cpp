#include <Lumarith/SlVoxelizer/Implementation/LmStoredVoxels.h>

#include <Lumarith/SlVoxelizer/Implementation/LmInflateStream.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SlVoxelizer
{

namespace
{
// Stored bytes converted at a time: the scratch a conversion takes, whatever the rows asked for.
const size_t cPieceBytes = size_t(1) << 20;
} // namespace

LmStoredVoxels::LmStoredVoxels(const unsigned int* pSize, const LmValueMapping& pMapping)
    : _size{pSize[0], pSize[1], pSize[2]}, _mapping(pMapping), _fd(-1), _compressed(false), _dataOffset(0),
      _dataBytes(0), _volumeOffset(0)
{
}

LmStoredVoxels::~LmStoredVoxels()
{
    _inflate.reset();
    if (_fd >= 0)
    {
        ::close(_fd);
    }
}

bool LmStoredVoxels::isGzip(int pFd)
{
    unsigned char magic[2] = {0, 0};
    return pread(pFd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

std::string LmStoredVoxels::peek(const std::string& pPath, size_t pBytes)
{
    std::string bytes(pBytes, '\0');
    gzFile file = gzopen(pPath.c_str(), "rb");
    if (file == nullptr)
    {
        return std::string();
    }
    const int got = gzread(file, &bytes[0], static_cast<unsigned int>(pBytes));
    gzclose(file);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

bool LmStoredVoxels::open(int pFd, const std::string& pDataFile, const std::string& pHeaderFile,
                          bool pCompressed, uint64_t pStreamOffset, uint64_t pDataOffset, uint64_t pDataBytes,
                          uint64_t pVolumeOffset, std::string& pProblem)
{
    _fd = pFd;
    _subject = pDataFile == pHeaderFile ? std::string("the file") : "its data file '" + pDataFile + "'";
    _compressed = pCompressed;
    _dataOffset = pDataOffset;
    _dataBytes = pDataBytes;
    _volumeOffset = pVolumeOffset;
    if (_compressed)
    {
        _inflate.reset(new LmInflateStream());
        if (!_inflate->open(_fd, pStreamOffset))
        {
            pProblem = _inflate->getProblem();
            return false;
        }
        return true;
    }
    struct stat status;
    if (fstat(_fd, &status) != 0)
    {
        pProblem = std::strerror(errno);
        return false;
    }
    const uint64_t fileBytes = static_cast<uint64_t>(status.st_size);
    const uint64_t held = fileBytes > _dataOffset ? fileBytes - _dataOffset : 0;
    if (held < _dataBytes)
    {
        pProblem = _subject + " holds " + std::to_string(held) + " bytes of voxel data from byte " +
                   std::to_string(_dataOffset) + " on, but the header gives " + std::to_string(_dataBytes);
        return false;
    }
    return true;
}

bool LmStoredVoxels::readStored(uint64_t pOffset, size_t pBytes, unsigned char* pOut, std::string& pProblem)
{
    if (_compressed)
    {
        if (_inflate->read(_dataOffset + pOffset, pBytes, pOut))
        {
            return true;
        }
        const uint64_t end = _inflate->getPosition();
        pProblem = _inflate->getProblem();
        if (pProblem == "the compressed data ends early")
        {
            pProblem = _subject + " ends after " + std::to_string(end > _dataOffset ? end - _dataOffset : 0) +
                       " bytes of voxel data, but the header gives " + std::to_string(_dataBytes);
        }
        else
        {
            pProblem = _subject + ": " + pProblem;
        }
        return false;
    }
    size_t done = 0;
    while (done < pBytes)
    {
        const ssize_t got =
            pread(_fd, pOut + done, pBytes - done, static_cast<off_t>(_dataOffset + pOffset + done));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            pProblem = _subject + (got < 0 ? ": " + std::string(std::strerror(errno))
                                           : " is shorter than the header says");
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool LmStoredVoxels::readRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut,
                              std::string& pProblem)
{
    const size_t storedBytes = LmValueMapping::getSourceByteSize(_mapping.getSourceType());
    const size_t modelBytes = LmDataTypeHandler::canalByteSize(_mapping.getTargetType());
    const size_t count = pRows * _size[0];
    const uint64_t first =
        _volumeOffset + (static_cast<uint64_t>(pZ) * _size[1] + pY) * _size[0] * storedBytes;
    if (_mapping.isIdentity())
    {
        return readStored(first, count * storedBytes, pOut, pProblem);
    }
    const size_t piece = std::max<size_t>(1, cPieceBytes / storedBytes);
    std::vector<unsigned char> buffer(std::min(piece, count) * storedBytes);
    for (size_t done = 0; done < count;)
    {
        const size_t voxels = std::min(piece, count - done);
        if (!readStored(first + done * storedBytes, voxels * storedBytes, buffer.data(), pProblem))
        {
            return false;
        }
        _mapping.convert(buffer.data(), voxels, pOut + done * modelBytes);
        done += voxels;
    }
    return true;
}

} // namespace SlVoxelizer
