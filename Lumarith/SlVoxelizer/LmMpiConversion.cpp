#include <Lumarith/SlVoxelizer/LmMpiConversion.h>

#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>
#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SlVoxelizer
{

namespace
{
typedef LmDataTypeHandler::VoxelDataType VoxelDataType;

const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
constexpr size_t cSide = LmLevelFormat::getBrickSide(cBrickWidth);
// MPI counts are ints: transfers go in pieces of at most this many bytes.
const uint64_t cTransferBytes = uint64_t(1) << 30;
// What the input slices of all threads of a rank may take together.
const uint64_t cSliceBudget = uint64_t(1) << 30;

bool sStartedMpi = false;
bool sJobSent = false;

// What rank 0 sends every other rank.
struct Job
{
    uint32_t size[3] = {0, 0, 0};
    uint32_t type = 0;
    uint32_t threads = 0;
    std::string input;
    std::string base;
};

void appendWord(std::vector<char>& pBytes, uint32_t pValue)
{
    const char* bytes = reinterpret_cast<const char*>(&pValue);
    pBytes.insert(pBytes.end(), bytes, bytes + sizeof(pValue));
}

uint32_t takeWord(const std::vector<char>& pBytes, size_t& pAt)
{
    uint32_t value = 0;
    if (pAt + sizeof(value) <= pBytes.size())
    {
        std::memcpy(&value, pBytes.data() + pAt, sizeof(value));
    }
    pAt += sizeof(value);
    return value;
}

// Broadcasts the job from rank 0, or that there is none (pJob null).
void sendJob(const Job* pJob)
{
    std::vector<char> bytes;
    if (pJob != nullptr)
    {
        for (uint32_t value : {pJob->size[0], pJob->size[1], pJob->size[2], pJob->type, pJob->threads,
                               static_cast<uint32_t>(pJob->input.size())})
        {
            appendWord(bytes, value);
        }
        bytes.insert(bytes.end(), pJob->input.begin(), pJob->input.end());
        bytes.insert(bytes.end(), pJob->base.begin(), pJob->base.end());
    }
    uint64_t length = bytes.size();
    MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (length != 0)
    {
        MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    }
}

bool receiveJob(Job& pJob)
{
    uint64_t length = 0;
    MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (length == 0)
    {
        return false;
    }
    std::vector<char> bytes(length);
    MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    size_t at = 0;
    for (uint32_t& value : pJob.size)
    {
        value = takeWord(bytes, at);
    }
    pJob.type = takeWord(bytes, at);
    pJob.threads = takeWord(bytes, at);
    const size_t inputLength =
        std::min<size_t>(takeWord(bytes, at), bytes.size() - std::min(at, bytes.size()));
    pJob.input.assign(bytes.data() + at, inputLength);
    at += inputLength;
    pJob.base.assign(bytes.data() + std::min(at, bytes.size()), bytes.size() - std::min(at, bytes.size()));
    return true;
}

std::string mpiErrorText(int pCode)
{
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(pCode, text, &length) != MPI_SUCCESS)
    {
        return "MPI error " + std::to_string(pCode);
    }
    return std::string(text, static_cast<size_t>(length));
}

// The first failure of this rank, kept until the ranks compare their outcomes.
class Failure
{
public:
    void fail(const std::string& pMessage)
    {
        if (_message.empty())
        {
            _message = pMessage;
        }
    }
    bool failed() const { return !_message.empty(); }
    const std::string& message() const { return _message; }

private:
    std::string _message;
};

// Collective: true when no rank failed; otherwise rank 0 prints the failure of the first rank that failed.
bool agree(const Failure& pFailure)
{
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    int mine = pFailure.failed() ? rank : INT_MAX;
    int first = INT_MAX;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == INT_MAX)
    {
        return true;
    }
    std::string message = pFailure.message();
    if (first != 0)
    {
        if (rank == first)
        {
            MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
        }
        else if (rank == 0)
        {
            MPI_Status status;
            MPI_Probe(first, 0, MPI_COMM_WORLD, &status);
            int length = 0;
            MPI_Get_count(&status, MPI_CHAR, &length);
            message.assign(static_cast<size_t>(std::max(length, 0)), '\0');
            MPI_Recv(&message[0], length, MPI_CHAR, first, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    }
    if (rank == 0)
    {
        std::cerr << "LmMpiConversion : rank " << first << " of " << ranks << " : " << message << std::endl;
    }
    return false;
}

// The finest level of one conversion and this rank's part of it: the data slabs [_begin, _end) (the slabs
// that hold voxels of the volume) and the node words of slabs [_begin, _nodeEnd), the last rank's range
// taking the empty slabs above the volume.
class RankPart
{
public:
    RankPart(const Job& pJob, int pRank, int pRanks)
        : _job(pJob), _type(static_cast<VoxelDataType>(pJob.type)),
          _voxelBytes(LmDataTypeHandler::canalByteSize(_type)),
          _level(LmLevelFormat::getFinestLevel(
              LmRAWFileReader::getPaddedResolution(pJob.size[0], pJob.size[1], pJob.size[2]), cBrickWidth)),
          _nodes(LmLevelFormat::getNodeResolution(_level)),
          _rowBytes(static_cast<size_t>(pJob.size[0]) * _voxelBytes), _sliceBytes(_rowBytes * pJob.size[1]),
          _brickBytes(LmLevelFormat::getBrickBytes(cBrickWidth, _type)),
          _slabNodes(static_cast<uint64_t>(_nodes) * _nodes)
    {
        const uint64_t dataSlabs = (pJob.size[2] + cBrickWidth - 1) / cBrickWidth;
        _begin = static_cast<unsigned int>(dataSlabs * static_cast<uint64_t>(pRank) / pRanks);
        _end = static_cast<unsigned int>(dataSlabs * static_cast<uint64_t>(pRank + 1) / pRanks);
        _nodeEnd = pRank + 1 == pRanks ? _nodes : _end;
    }

    bool convert(const std::string& pBase, unsigned int pThreads, Failure& pFailure,
                 uint64_t& pNonEmptyVoxels);
    unsigned int getNodeResolution() const { return _nodes; }
    unsigned int getResolution() const { return _nodes * cBrickWidth; }
    VoxelDataType getType() const { return _type; }

private:
    struct Slab
    {
        std::vector<unsigned char> slices;
        std::vector<uint32_t> words;
        std::vector<unsigned char> bricks;
        uint64_t bricksHeld = 0;
        uint64_t nonEmptyVoxels = 0;
    };

    bool readSlices(int pInput, unsigned int pNodeZ, size_t pFirst, size_t pLast, Slab& pSlab,
                    Failure& pFailure) const;
    bool occupied(const Slab& pSlab, unsigned int pNodeZ, unsigned int pX, unsigned int pY,
                  uint64_t& pNonEmptyVoxels) const;
    void fillBrick(const Slab& pSlab, unsigned int pX, unsigned int pY, unsigned char* pBrick) const;
    bool countSlab(int pInput, unsigned int pNodeZ, Slab& pSlab, Failure& pFailure) const;
    bool buildSlab(int pInput, unsigned int pNodeZ, Slab& pSlab, Failure& pFailure) const;
    bool writeAt(MPI_File pFile, const std::string& pName, uint64_t pOffset, const void* pData,
                 uint64_t pBytes, Failure& pFailure) const;
    bool writeSlabs(int pInput, unsigned int pThreads, const std::vector<uint64_t>& pCounts, uint64_t pFirst,
                    Failure& pFailure);

    const Job& _job;
    VoxelDataType _type;
    size_t _voxelBytes;
    unsigned int _level;
    unsigned int _nodes;
    size_t _rowBytes;
    size_t _sliceBytes;
    uint64_t _brickBytes;
    uint64_t _slabNodes;
    unsigned int _begin;
    unsigned int _end;
    unsigned int _nodeEnd;
    MPI_File _nodeFile = MPI_FILE_NULL;
    MPI_File _brickFile = MPI_FILE_NULL;
    std::string _nodeFileName;
    std::string _brickFileName;
};

// Slices pFirst to pLast - 1 of the (W + 2) slices around node slab pNodeZ (slice s is volume slice
// 8 pNodeZ - 1 + s); those outside the volume are zero.
bool RankPart::readSlices(int pInput, unsigned int pNodeZ, size_t pFirst, size_t pLast, Slab& pSlab,
                          Failure& pFailure) const
{
    pSlab.slices.resize(cSide * _sliceBytes);
    for (size_t s = pFirst; s < pLast; ++s)
    {
        unsigned char* slice = pSlab.slices.data() + s * _sliceBytes;
        const int64_t z = static_cast<int64_t>(pNodeZ) * cBrickWidth - 1 + static_cast<int64_t>(s);
        if (z < 0 || z >= static_cast<int64_t>(_job.size[2]))
        {
            std::memset(slice, 0, _sliceBytes);
            continue;
        }
        const uint64_t offset = static_cast<uint64_t>(z) * _sliceBytes;
        for (size_t done = 0; done < _sliceBytes;)
        {
            const ssize_t count =
                pread(pInput, slice + done, _sliceBytes - done, static_cast<off_t>(offset + done));
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            if (count <= 0)
            {
                pFailure.fail("'" + _job.input + "' is shorter than its size says");
                return false;
            }
            done += static_cast<size_t>(count);
        }
    }
    return true;
}

// Whether node (pX, pY) of slab pNodeZ holds a voxel with a non-zero byte; adds the count of such voxels.
bool RankPart::occupied(const Slab& pSlab, unsigned int pNodeZ, unsigned int pX, unsigned int pY,
                        uint64_t& pNonEmptyVoxels) const
{
    const size_t x0 = static_cast<size_t>(pX) * cBrickWidth;
    const size_t y0 = static_cast<size_t>(pY) * cBrickWidth;
    const size_t z0 = static_cast<size_t>(pNodeZ) * cBrickWidth;
    if (x0 >= _job.size[0] || y0 >= _job.size[1] || z0 >= _job.size[2])
    {
        return false;
    }
    const size_t columns = std::min<size_t>(cBrickWidth, _job.size[0] - x0);
    const size_t rows = std::min<size_t>(cBrickWidth, _job.size[1] - y0);
    const size_t slices = std::min<size_t>(cBrickWidth, _job.size[2] - z0);
    bool any = false;
    for (size_t k = 1; k <= slices; ++k)
    {
        const unsigned char* slice = pSlab.slices.data() + k * _sliceBytes;
        for (size_t y = y0; y < y0 + rows; ++y)
        {
            const unsigned char* row = slice + y * _rowBytes + x0 * _voxelBytes;
            if (orOfBytes(row, columns * _voxelBytes) != 0)
            {
                any = true;
                pNonEmptyVoxels += countNonZeroVoxels(row, columns, _voxelBytes);
            }
        }
    }
    return any;
}

// The (W + 2)³ window of the volume around node (pX, pY), zero outside the volume: its brick with borders.
void RankPart::fillBrick(const Slab& pSlab, unsigned int pX, unsigned int pY, unsigned char* pBrick) const
{
    std::memset(pBrick, 0, _brickBytes);
    const int64_t left = static_cast<int64_t>(pX) * cBrickWidth - 1;
    const size_t first = static_cast<size_t>(std::max<int64_t>(0, left));
    const size_t end = std::min<size_t>(_job.size[0], static_cast<size_t>(left + cSide));
    const size_t firstI = static_cast<size_t>(static_cast<int64_t>(first) - left);
    for (size_t k = 0; k < cSide; ++k)
    {
        const unsigned char* slice = pSlab.slices.data() + k * _sliceBytes;
        for (size_t j = 0; j < cSide; ++j)
        {
            const int64_t y = static_cast<int64_t>(pY) * cBrickWidth - 1 + static_cast<int64_t>(j);
            if (y < 0 || y >= static_cast<int64_t>(_job.size[1]))
            {
                continue;
            }
            std::memcpy(pBrick + ((k * cSide + j) * cSide + firstI) * _voxelBytes,
                        slice + static_cast<size_t>(y) * _rowBytes + first * _voxelBytes,
                        (end - first) * _voxelBytes);
        }
    }
}

bool RankPart::countSlab(int pInput, unsigned int pNodeZ, Slab& pSlab, Failure& pFailure) const
{
    if (!readSlices(pInput, pNodeZ, 1, cSide - 1, pSlab, pFailure))
    {
        return false;
    }
    pSlab.bricksHeld = 0;
    pSlab.nonEmptyVoxels = 0;
    for (unsigned int y = 0; y < _nodes; ++y)
    {
        for (unsigned int x = 0; x < _nodes; ++x)
        {
            pSlab.bricksHeld += occupied(pSlab, pNodeZ, x, y, pSlab.nonEmptyVoxels) ? 1 : 0;
        }
    }
    return true;
}

// The node words and bricks of slab pNodeZ, the bricks numbered from 0 in z, y, x order.
bool RankPart::buildSlab(int pInput, unsigned int pNodeZ, Slab& pSlab, Failure& pFailure) const
{
    if (!readSlices(pInput, pNodeZ, 0, cSide, pSlab, pFailure))
    {
        return false;
    }
    pSlab.words.assign(_slabNodes, LmLevelFormat::cEmptyNode);
    pSlab.bricksHeld = 0;
    uint64_t nonEmpty = 0;
    for (unsigned int y = 0; y < _nodes; ++y)
    {
        for (unsigned int x = 0; x < _nodes; ++x)
        {
            if (!occupied(pSlab, pNodeZ, x, y, nonEmpty))
            {
                continue;
            }
            if ((pSlab.bricksHeld + 1) * _brickBytes > pSlab.bricks.size())
            {
                pSlab.bricks.resize(std::max<size_t>(pSlab.bricks.size() * 2, 64 * _brickBytes));
            }
            pSlab.words[static_cast<size_t>(y) * _nodes + x] =
                LmLevelFormat::makeNodeWord(static_cast<uint32_t>(pSlab.bricksHeld));
            fillBrick(pSlab, x, y, pSlab.bricks.data() + pSlab.bricksHeld * _brickBytes);
            ++pSlab.bricksHeld;
        }
    }
    return true;
}

bool RankPart::writeAt(MPI_File pFile, const std::string& pName, uint64_t pOffset, const void* pData,
                       uint64_t pBytes, Failure& pFailure) const
{
    const char* data = static_cast<const char*>(pData);
    for (uint64_t done = 0; done < pBytes;)
    {
        const int count = static_cast<int>(std::min(cTransferBytes, pBytes - done));
        MPI_Status status;
        errno = 0;
        const int code = MPI_File_write_at(pFile, static_cast<MPI_Offset>(pOffset + done), data + done, count,
                                           MPI_BYTE, &status);
        int written = 0;
        if (code == MPI_SUCCESS)
        {
            MPI_Get_count(&status, MPI_BYTE, &written);
        }
        if (code != MPI_SUCCESS || written != count)
        {
            const std::string cause = errno != 0            ? std::strerror(errno)
                                      : code != MPI_SUCCESS ? mpiErrorText(code)
                                                            : "short write";
            pFailure.fail("cannot write '" + pName + "': " + cause);
            return false;
        }
        done += static_cast<uint64_t>(count);
    }
    return true;
}

// The slabs are built on worker threads and written on this thread in z order, the bricks of each numbered
// after those of the slabs before it, from this rank's first brick index pFirst on.
bool RankPart::writeSlabs(int pInput, unsigned int pThreads, const std::vector<uint64_t>& pCounts,
                          uint64_t pFirst, Failure& pFailure)
{
    std::vector<Slab> slabs(std::max(1u, pThreads));
    std::vector<Failure> failures(slabs.size());
    uint64_t next = pFirst;
    auto produce = [&](size_t pUnit, unsigned int pSlot)
    { return buildSlab(pInput, _begin + static_cast<unsigned int>(pUnit), slabs[pSlot], failures[pSlot]); };
    auto commit = [&](size_t pUnit, unsigned int pSlot)
    {
        Slab& slab = slabs[pSlot];
        if (slab.bricksHeld != pCounts[pUnit])
        {
            pFailure.fail("'" + _job.input + "' changed while it was read");
            return false;
        }
        for (uint32_t& word : slab.words)
        {
            if (!LmLevelFormat::isEmpty(word))
            {
                word = LmLevelFormat::makeNodeWord(
                    static_cast<uint32_t>(LmLevelFormat::getBrickIndex(word) + next));
            }
        }
        const uint64_t z = _begin + pUnit;
        if (!writeAt(_nodeFile, _nodeFileName, z * _slabNodes * LmLevelFormat::cNodeWordBytes,
                     slab.words.data(), _slabNodes * LmLevelFormat::cNodeWordBytes, pFailure) ||
            !writeAt(_brickFile, _brickFileName, next * _brickBytes, slab.bricks.data(),
                     slab.bricksHeld * _brickBytes, pFailure))
        {
            return false;
        }
        next += slab.bricksHeld;
        return true;
    };
    if (!LmOrderedWork::run(pThreads, _end - _begin, produce, commit))
    {
        for (const Failure& failure : failures)
        {
            if (failure.failed())
            {
                pFailure.fail(failure.message());
            }
        }
        pFailure.fail("the conversion of '" + _job.input + "' stopped");
        return false;
    }
    // The empty slabs above the volume.
    const std::vector<uint32_t> empty(_slabNodes, LmLevelFormat::cEmptyNode);
    for (uint64_t z = _end; z < _nodeEnd; ++z)
    {
        if (!writeAt(_nodeFile, _nodeFileName, z * _slabNodes * LmLevelFormat::cNodeWordBytes, empty.data(),
                     _slabNodes * LmLevelFormat::cNodeWordBytes, pFailure))
        {
            return false;
        }
    }
    return true;
}

// Collective. Counts the bricks of this rank's slabs, takes its first brick index from the ranks before it,
// and writes its slabs.
bool RankPart::convert(const std::string& pBase, unsigned int pThreads, Failure& pFailure,
                       uint64_t& pNonEmptyVoxels)
{
    const int input = open(_job.input.c_str(), O_RDONLY);
    struct stat status;
    const uint64_t expected = static_cast<uint64_t>(_job.size[0]) * _job.size[1] * _job.size[2] * _voxelBytes;
    if (input < 0 || fstat(input, &status) != 0)
    {
        pFailure.fail("cannot read '" + _job.input + "': " + std::strerror(errno));
    }
    else if (static_cast<uint64_t>(status.st_size) != expected)
    {
        pFailure.fail("'" + _job.input + "' holds " + std::to_string(status.st_size) + " bytes, but " +
                      std::to_string(expected) + " were expected");
    }
    // A thread holds the input slices around one slab.
    const unsigned int threads = static_cast<unsigned int>(std::max<uint64_t>(
        1, std::min<uint64_t>(pThreads, cSliceBudget / std::max<uint64_t>(1, cSide * _sliceBytes))));

    // Count.
    std::vector<uint64_t> counts(_end - _begin, 0);
    uint64_t bricks = 0;
    uint64_t nonEmpty = 0;
    if (!pFailure.failed())
    {
        std::vector<Slab> slabs(threads);
        std::vector<Failure> failures(threads);
        auto produce = [&](size_t pUnit, unsigned int pSlot) {
            return countSlab(input, _begin + static_cast<unsigned int>(pUnit), slabs[pSlot], failures[pSlot]);
        };
        auto commit = [&](size_t pUnit, unsigned int pSlot)
        {
            counts[pUnit] = slabs[pSlot].bricksHeld;
            bricks += slabs[pSlot].bricksHeld;
            nonEmpty += slabs[pSlot].nonEmptyVoxels;
            return true;
        };
        if (!LmOrderedWork::run(threads, counts.size(), produce, commit))
        {
            for (const Failure& failure : failures)
            {
                if (failure.failed())
                {
                    pFailure.fail(failure.message());
                }
            }
        }
    }
    uint64_t first = 0;
    uint64_t total = 0;
    MPI_Exscan(&bricks, &first, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&bricks, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        first = 0;
        if (total > LmLevelFormat::cMaxBricks)
        {
            pFailure.fail("the finest level would hold " + std::to_string(total) + " bricks, more than " +
                          std::to_string(LmLevelFormat::cMaxBricks));
        }
    }
    MPI_Reduce(&nonEmpty, &pNonEmptyVoxels, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    if (!agree(pFailure))
    {
        if (input >= 0)
        {
            close(input);
        }
        return false;
    }

    // Write: the files are new, whatever lay under their names before.
    _nodeFileName = LmLevelFormat::getFileNameNode(pBase, _level, cBrickWidth);
    _brickFileName =
        LmLevelFormat::getFileNameBrick(pBase, _level, cBrickWidth, 0, LmDataTypeHandler::getTypeName(_type));
    if (rank == 0)
    {
        MPI_File_delete(_nodeFileName.c_str(), MPI_INFO_NULL);
        MPI_File_delete(_brickFileName.c_str(), MPI_INFO_NULL);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const int mode = MPI_MODE_CREATE | MPI_MODE_WRONLY;
    int code = MPI_File_open(MPI_COMM_WORLD, _nodeFileName.c_str(), mode, MPI_INFO_NULL, &_nodeFile);
    if (code != MPI_SUCCESS)
    {
        pFailure.fail("cannot create '" + _nodeFileName + "': " + mpiErrorText(code));
    }
    code = MPI_File_open(MPI_COMM_WORLD, _brickFileName.c_str(), mode, MPI_INFO_NULL, &_brickFile);
    if (code != MPI_SUCCESS)
    {
        pFailure.fail("cannot create '" + _brickFileName + "': " + mpiErrorText(code));
    }
    if (!pFailure.failed())
    {
        writeSlabs(input, threads, counts, first, pFailure);
    }
    for (MPI_File* file : {&_nodeFile, &_brickFile})
    {
        if (*file != MPI_FILE_NULL)
        {
            code = MPI_File_close(file);
            if (code != MPI_SUCCESS)
            {
                pFailure.fail("cannot close the files of level " + std::to_string(_level) + ": " +
                              mpiErrorText(code));
            }
        }
    }
    if (input >= 0)
    {
        close(input);
    }
    return agree(pFailure);
}

// The threads of a rank: those asked for, or the cores of its machine shared among the ranks on it.
unsigned int rankThreads(unsigned int pAsked)
{
    if (pAsked != 0)
    {
        return pAsked;
    }
    MPI_Comm local;
    int localRanks = 1;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local) == MPI_SUCCESS)
    {
        MPI_Comm_size(local, &localRanks);
        MPI_Comm_free(&local);
    }
    return std::max(1u, LmOrderedWork::getAvailableThreads() / static_cast<unsigned int>(localRanks));
}

// Collective: the finest level. Rank 0 reports progress to pProgress and builds the pyramid.
bool convertJob(const Job& pJob, LmProgressObserver* pProgress, LmProgressObserver* pPyramidObserver,
                uint64_t& pNonEmptyVoxels)
{
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    RankPart part(pJob, rank, ranks);
    Failure failure;
    bool converted = false;
    try
    {
        converted = part.convert(pJob.base, rankThreads(pJob.threads), failure, pNonEmptyVoxels);
    }
    catch (const std::bad_alloc&)
    {
        // The other ranks wait in a collective call that this rank will not reach.
        std::cerr << "LmMpiConversion : rank " << rank << " : no memory to convert '" << pJob.input << "'"
                  << std::endl;
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    if (rank != 0 || !converted)
    {
        return converted;
    }
    const unsigned int nodes = part.getNodeResolution();
    for (unsigned int z = 0; z < nodes; ++z)
    {
        pProgress->onVolumeSlab(z, nodes);
    }
    // The bricks were written with their borders: the border pass only reports the rows.
    pProgress->onConversionStep(2);
    pProgress->onBordersStart();
    for (unsigned int z = 0; z < nodes; ++z)
    {
        for (unsigned int y = 0; y < nodes; ++y)
        {
            pProgress->onBordersRow(y, z, nodes, 0, 1);
        }
    }
    pProgress->onConversionStep(3);
    const LmConversionRoute route =
        LmConversionRoute::forModel(part.getResolution(), {part.getType()}, cBrickWidth, pJob.threads);
    return LmPyramidBuilder(pJob.base, route, pPyramidObserver).build();
}

// Receives nothing and prints nothing: what the ranks after the first report goes nowhere.
class SilentProgress : public LmProgressObserver
{
public:
    void onConversionStep(unsigned int) override {}
    void onBordersStart() override {}
    void onBordersRow(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int) override {}
    void onPyramidLevel(unsigned int) override {}
    void onPyramidRow(unsigned int, unsigned int, unsigned int, unsigned int) override {}
};
} // namespace

bool LmMpiConversion::initialize()
{
    int started = 0;
    MPI_Initialized(&started);
    if (started != 0)
    {
        return true;
    }
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
    {
        std::cerr << "LmMpiConversion : MPI cannot start" << std::endl;
        return false;
    }
    sStartedMpi = true;
    return true;
}

void LmMpiConversion::finalize()
{
    if (sStartedMpi)
    {
        MPI_Finalize();
        sStartedMpi = false;
    }
}

int LmMpiConversion::getRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int LmMpiConversion::getRankCount()
{
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

bool LmMpiConversion::run(const LmRAWFileReader& pReader, LmProgressObserver* pObserver,
                          uint64_t& pNonEmptyVoxels)
{
    LmProgressObserver& progress = pObserver != nullptr ? *pObserver : LmProgressObserver::getConsole();
    progress.onConversionStep(1);
    Job job;
    for (int axis = 0; axis < 3; ++axis)
    {
        job.size[axis] = pReader.getVolumeSize()[axis];
    }
    job.type = static_cast<uint32_t>(pReader.getDataType());
    job.threads = pReader.getThreadCount();
    job.input = pReader.getInputFilename();
    job.base = pReader.getFilename();
    sendJob(&job);
    sJobSent = true;
    pNonEmptyVoxels = 0;
    return convertJob(job, &progress, pObserver, pNonEmptyVoxels);
}

bool LmMpiConversion::serve()
{
    Job job;
    if (!receiveJob(job))
    {
        return true;
    }
    SilentProgress silent;
    uint64_t nonEmpty = 0;
    return convertJob(job, &silent, &silent, nonEmpty);
}

void LmMpiConversion::release()
{
    if (!sJobSent)
    {
        sendJob(nullptr);
        sJobSent = true;
    }
}

} // namespace SlVoxelizer
