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

// A dense stack of voxel slices of one level: pSizeX × pSizeY voxels each, zero outside the data.
struct Slices
{
    std::vector<unsigned char> data;
    size_t rowBytes = 0;
    size_t sliceBytes = 0;
    size_t sizeX = 0;
    size_t sizeY = 0;
    const unsigned char* slice(size_t pS) const { return data.data() + pS * sliceBytes; }
    unsigned char* slice(size_t pS) { return data.data() + pS * sliceBytes; }
};

// Voxel slice pOut (pColumns × pRows voxels over the finer data, rows of pOutRowBytes) of the coarser level
// from finer slices pS and pS + 1 of pIn, each 2 × 2 × 2 block averaged as the pyramid's box filter averages
// it (LmBrickFilter): integer components sum to an unsigned int whose eighth is rounded down, floats sum in
// float, summed with x fastest, then y, then z; the finer voxels outside the data count as zeros.
template <typename Component, unsigned int Components, typename Sum>
void filterSlice(const Slices& pIn, size_t pS, unsigned char* pOut, size_t pOutRowBytes, size_t pColumns,
                 size_t pRows)
{
    for (size_t y = 0; y < pRows; ++y)
    {
        const Component* rows[4];
        for (unsigned int r = 0; r < 4; ++r)
        {
            const size_t fy = 2 * y + (r & 1);
            rows[r] = fy < pIn.sizeY
                          ? reinterpret_cast<const Component*>(pIn.slice(pS + r / 2) + fy * pIn.rowBytes)
                          : nullptr;
        }
        Component* out = reinterpret_cast<Component*>(pOut + y * pOutRowBytes);
        // Where all four finer rows and both columns lie over the data, without a check per voxel.
        const bool allRows =
            rows[0] != nullptr && rows[1] != nullptr && rows[2] != nullptr && rows[3] != nullptr;
        const size_t whole = allRows ? std::min(pColumns, pIn.sizeX / 2) : 0;
        for (size_t x = 0; x < whole; ++x)
        {
            Sum sums[Components] = {};
            for (unsigned int r = 0; r < 4; ++r)
            {
                const Component* pair = rows[r] + 2 * x * Components;
                for (unsigned int c = 0; c < Components; ++c)
                {
                    sums[c] += static_cast<Sum>(pair[c]);
                }
                for (unsigned int c = 0; c < Components; ++c)
                {
                    sums[c] += static_cast<Sum>(pair[Components + c]);
                }
            }
            for (unsigned int c = 0; c < Components; ++c)
            {
                out[x * Components + c] = static_cast<Component>(sums[c] / static_cast<Sum>(8));
            }
        }
        for (size_t x = whole; x < pColumns; ++x)
        {
            Sum sums[Components] = {};
            for (unsigned int r = 0; r < 4; ++r)
            {
                for (size_t fx = 2 * x; fx < 2 * x + 2; ++fx)
                {
                    const bool inside = rows[r] != nullptr && fx < pIn.sizeX;
                    for (unsigned int c = 0; c < Components; ++c)
                    {
                        sums[c] +=
                            inside ? static_cast<Sum>(rows[r][fx * Components + c]) : static_cast<Sum>(0);
                    }
                }
            }
            for (unsigned int c = 0; c < Components; ++c)
            {
                out[x * Components + c] = static_cast<Component>(sums[c] / static_cast<Sum>(8));
            }
        }
    }
}

void filterSlice(VoxelDataType pType, const Slices& pIn, size_t pS, unsigned char* pOut, size_t pOutRowBytes,
                 size_t pColumns, size_t pRows)
{
    switch (pType)
    {
    case LmDataTypeHandler::eUChar:
        return filterSlice<uint8_t, 1, unsigned int>(pIn, pS, pOut, pOutRowBytes, pColumns, pRows);
    case LmDataTypeHandler::eUChar4:
        return filterSlice<uint8_t, 4, unsigned int>(pIn, pS, pOut, pOutRowBytes, pColumns, pRows);
    case LmDataTypeHandler::eUShort:
        return filterSlice<uint16_t, 1, unsigned int>(pIn, pS, pOut, pOutRowBytes, pColumns, pRows);
    case LmDataTypeHandler::eFloat:
        return filterSlice<float, 1, float>(pIn, pS, pOut, pOutRowBytes, pColumns, pRows);
    case LmDataTypeHandler::eFloat4:
        return filterSlice<float, 4, float>(pIn, pS, pOut, pOutRowBytes, pColumns, pRows);
    }
}

// Whether the node whose interior starts at column pX0, row pY0 of slices pWindow + 1 to pWindow + pSlices
// holds a voxel with a non-zero byte; adds the count of such voxels to pNonEmptyVoxels, or, when it is null,
// stops at the first.
bool occupied(const Slices& pLevel, size_t pWindow, size_t pSlices, size_t pX0, size_t pY0,
              size_t pVoxelBytes, uint64_t* pNonEmptyVoxels)
{
    if (pX0 >= pLevel.sizeX || pY0 >= pLevel.sizeY)
    {
        return false;
    }
    const size_t columns = std::min<size_t>(cBrickWidth, pLevel.sizeX - pX0);
    const size_t rows = std::min<size_t>(cBrickWidth, pLevel.sizeY - pY0);
    bool any = false;
    for (size_t k = 1; k <= pSlices; ++k)
    {
        const unsigned char* slice = pLevel.slice(pWindow + k);
        for (size_t y = pY0; y < pY0 + rows; ++y)
        {
            const unsigned char* row = slice + y * pLevel.rowBytes + pX0 * pVoxelBytes;
            if (orOfBytes(row, columns * pVoxelBytes) != 0)
            {
                if (pNonEmptyVoxels == nullptr)
                {
                    return true;
                }
                any = true;
                *pNonEmptyVoxels += countNonZeroVoxels(row, columns, pVoxelBytes);
            }
        }
    }
    return any;
}

// The (W + 2)³ window around the node whose interior starts at column pX0, row pY0, slice pWindow + 1: its
// brick with borders, zero outside the slices' data.
void fillBrick(const Slices& pLevel, size_t pWindow, size_t pX0, size_t pY0, size_t pVoxelBytes,
               uint64_t pBrickBytes, unsigned char* pBrick)
{
    std::memset(pBrick, 0, pBrickBytes);
    const int64_t left = static_cast<int64_t>(pX0) - 1;
    const size_t first = static_cast<size_t>(std::max<int64_t>(0, left));
    const size_t end = std::min<size_t>(pLevel.sizeX, static_cast<size_t>(left + cSide));
    if (end <= first)
    {
        return;
    }
    const size_t firstI = static_cast<size_t>(static_cast<int64_t>(first) - left);
    for (size_t k = 0; k < cSide; ++k)
    {
        const unsigned char* slice = pLevel.slice(pWindow + k);
        for (size_t j = 0; j < cSide; ++j)
        {
            const int64_t y = static_cast<int64_t>(pY0) - 1 + static_cast<int64_t>(j);
            if (y < 0 || y >= static_cast<int64_t>(pLevel.sizeY))
            {
                continue;
            }
            std::memcpy(pBrick + ((k * cSide + j) * cSide + firstI) * pVoxelBytes,
                        slice + static_cast<size_t>(y) * pLevel.rowBytes + first * pVoxelBytes,
                        (end - first) * pVoxelBytes);
        }
    }
}

// The node words and bricks of one slab of a level, the bricks numbered from 0.
struct SlabBricks
{
    std::vector<uint32_t> words;
    std::vector<unsigned char> bricks;
    uint64_t count = 0;

    unsigned char* add(size_t pNode, uint64_t pBrickBytes)
    {
        if ((count + 1) * pBrickBytes > bricks.size())
        {
            bricks.resize(std::max<size_t>(bricks.size() * 2, 64 * pBrickBytes));
        }
        words[pNode] = LmLevelFormat::makeNodeWord(static_cast<uint32_t>(count));
        return bricks.data() + (count++) * pBrickBytes;
    }
};

// The finest level of one conversion, with the level below it, and this rank's part of them. The units of
// work are the coarser node slabs that hold the volume: unit u is finest slabs 2u and 2u + 1, whose bricks
// number the bricks of coarser slab u (a parent takes its index at its first child with a brick). A rank
// takes the units [_unitBegin, _unitEnd); the last rank also writes the node words of the empty slabs above
// the volume. A finest level of one node has no level below: its one unit is slab 0.
class RankPart
{
public:
    RankPart(const Job& pJob, int pRank, int pRanks)
        : _job(pJob), _type(static_cast<VoxelDataType>(pJob.type)),
          _voxelBytes(LmDataTypeHandler::canalByteSize(_type)),
          _level(LmLevelFormat::getFinestLevel(
              LmRAWFileReader::getPaddedResolution(pJob.size[0], pJob.size[1], pJob.size[2]), cBrickWidth)),
          _nodes(LmLevelFormat::getNodeResolution(_level)), _coarseNodes(_level > 0 ? _nodes / 2 : 0),
          _brickBytes(LmLevelFormat::getBrickBytes(cBrickWidth, _type)), _last(pRank + 1 == pRanks)
    {
        _dataSlabs = (pJob.size[2] + cBrickWidth - 1) / cBrickWidth;
        const uint64_t units = (_dataSlabs + 1) / 2;
        _unitBegin = static_cast<unsigned int>(units * static_cast<uint64_t>(pRank) / pRanks);
        _unitEnd = static_cast<unsigned int>(units * static_cast<uint64_t>(pRank + 1) / pRanks);
    }

    bool convert(const std::string& pBase, unsigned int pThreads, Failure& pFailure,
                 uint64_t& pNonEmptyVoxels);
    unsigned int getNodeResolution() const { return _nodes; }
    unsigned int getResolution() const { return _nodes * cBrickWidth; }
    VoxelDataType getType() const { return _type; }
    bool hasCoarserLevel() const { return _level > 0; }

private:
    struct Unit
    {
        Slices input;   // volume slices 16u - 2 to 16u + 17
        Slices coarser; // coarser voxel slices 8u - 1 to 8u + 8
        SlabBricks finest;
        SlabBricks coarse;
        std::vector<char> fineOccupied;
        uint64_t fineCount = 0;
        uint64_t coarseCount = 0;
        uint64_t nonEmptyVoxels = 0;
    };
    // Files of one level and this rank's next brick index in them.
    struct LevelOut
    {
        MPI_File nodes = MPI_FILE_NULL;
        MPI_File bricks = MPI_FILE_NULL;
        std::string nodeName;
        std::string brickName;
        uint64_t next = 0;
    };

    // Input slices [pFirst, pLast) of unit pUnit.
    bool readInput(int pInput, unsigned int pUnit, size_t pFirst, size_t pLast, Unit& pData,
                   Failure& pFailure) const;
    void markFinest(unsigned int pUnit, Unit& pData, bool pBuild) const;
    void numberCoarser(Unit& pData, bool pBuild) const;
    void filterCoarser(unsigned int pUnit, Unit& pData) const;
    bool produce(int pInput, unsigned int pUnit, Unit& pData, bool pBuild, Failure& pFailure) const;
    bool writeAt(MPI_File pFile, const std::string& pName, uint64_t pOffset, const void* pData,
                 uint64_t pBytes, Failure& pFailure) const;
    bool writeUnit(unsigned int pUnit, Unit& pData, Failure& pFailure);
    bool writeEmptySlabs(LevelOut& pOut, uint64_t pFrom, uint64_t pTo, unsigned int pNodes,
                         Failure& pFailure);
    bool openLevel(LevelOut& pOut, const std::string& pBase, unsigned int pLevel, Failure& pFailure);
    void closeLevel(LevelOut& pOut, Failure& pFailure);
    unsigned int finestSlabEnd() const { return std::min(2 * _unitEnd, _dataSlabs); }

    const Job& _job;
    VoxelDataType _type;
    size_t _voxelBytes;
    unsigned int _level;
    unsigned int _nodes;
    unsigned int _coarseNodes;
    uint64_t _brickBytes;
    bool _last;
    unsigned int _dataSlabs = 0;
    unsigned int _unitBegin = 0;
    unsigned int _unitEnd = 0;
    LevelOut _fine;
    LevelOut _coarse;
};

bool RankPart::readInput(int pInput, unsigned int pUnit, size_t pFirst, size_t pLast, Unit& pData,
                         Failure& pFailure) const
{
    Slices& input = pData.input;
    input.sizeX = _job.size[0];
    input.sizeY = _job.size[1];
    input.rowBytes = input.sizeX * _voxelBytes;
    input.sliceBytes = input.rowBytes * input.sizeY;
    const size_t count = 2 * cBrickWidth + 4;
    input.data.resize(count * input.sliceBytes);
    for (size_t s = pFirst; s < pLast; ++s)
    {
        unsigned char* slice = input.slice(s);
        const int64_t z = static_cast<int64_t>(pUnit) * 2 * cBrickWidth - 2 + static_cast<int64_t>(s);
        if (z < 0 || z >= static_cast<int64_t>(_job.size[2]))
        {
            std::memset(slice, 0, input.sliceBytes);
            continue;
        }
        const uint64_t offset = static_cast<uint64_t>(z) * input.sliceBytes;
        for (size_t done = 0; done < input.sliceBytes;)
        {
            const ssize_t got =
                pread(pInput, slice + done, input.sliceBytes - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
            {
                continue;
            }
            if (got <= 0)
            {
                pFailure.fail("'" + _job.input + "' is shorter than its size says");
                return false;
            }
            done += static_cast<size_t>(got);
        }
    }
    return true;
}

// Finds the finest nodes of the unit's two slabs that hold a non-zero voxel and counts the non-empty voxels;
// with pBuild (the count done) gives those nodes their bricks instead, numbered in z, y, x order.
void RankPart::markFinest(unsigned int pUnit, Unit& pData, bool pBuild) const
{
    const size_t slabNodes = static_cast<size_t>(_nodes) * _nodes;
    pData.fineOccupied.assign(2 * slabNodes, 0);
    pData.fineCount = 0;
    pData.nonEmptyVoxels = 0;
    if (pBuild)
    {
        pData.finest.words.assign(2 * slabNodes, LmLevelFormat::cEmptyNode);
        pData.finest.count = 0;
    }
    for (unsigned int half = 0; half < 2; ++half)
    {
        const size_t z0 = (static_cast<size_t>(pUnit) * 2 + half) * cBrickWidth;
        if (z0 >= _job.size[2])
        {
            break;
        }
        const size_t slices = std::min<size_t>(cBrickWidth, _job.size[2] - z0);
        // The window of slab 2u + half starts at input slice 1 + 8 half.
        const size_t window = 1 + half * cBrickWidth;
        for (unsigned int y = 0; y < _nodes; ++y)
        {
            for (unsigned int x = 0; x < _nodes; ++x)
            {
                const size_t node = half * slabNodes + static_cast<size_t>(y) * _nodes + x;
                if (!occupied(pData.input, window, slices, static_cast<size_t>(x) * cBrickWidth,
                              static_cast<size_t>(y) * cBrickWidth, _voxelBytes,
                              pBuild ? nullptr : &pData.nonEmptyVoxels))
                {
                    continue;
                }
                pData.fineOccupied[node] = 1;
                ++pData.fineCount;
                if (pBuild)
                {
                    fillBrick(pData.input, window, static_cast<size_t>(x) * cBrickWidth,
                              static_cast<size_t>(y) * cBrickWidth, _voxelBytes, _brickBytes,
                              pData.finest.add(node, _brickBytes));
                }
            }
        }
    }
}

// The coarser slab's nodes that have a child with a brick, numbered as the pyramid numbers them: in the
// order their first such child comes in the z, y, x scan of the two finer slabs.
void RankPart::numberCoarser(Unit& pData, bool pBuild) const
{
    const size_t slabNodes = static_cast<size_t>(_nodes) * _nodes;
    const size_t coarseSlabNodes = static_cast<size_t>(_coarseNodes) * _coarseNodes;
    std::vector<char> taken(coarseSlabNodes, 0);
    pData.coarseCount = 0;
    if (pBuild)
    {
        pData.coarse.words.assign(coarseSlabNodes, LmLevelFormat::cEmptyNode);
        pData.coarse.count = 0;
    }
    for (size_t node = 0; node < 2 * slabNodes; ++node)
    {
        if (pData.fineOccupied[node] == 0)
        {
            continue;
        }
        const size_t x = (node % slabNodes) % _nodes;
        const size_t y = (node % slabNodes) / _nodes;
        const size_t parent = (y / 2) * _coarseNodes + x / 2;
        if (taken[parent] == 0)
        {
            taken[parent] = 1;
            ++pData.coarseCount;
            if (pBuild)
            {
                pData.coarse.words[parent] =
                    LmLevelFormat::makeNodeWord(static_cast<uint32_t>(pData.coarse.count));
                ++pData.coarse.count;
            }
        }
    }
}

// The coarser voxel slices 8u - 1 to 8u + 8 from the input slices under them, then the bricks of the
// coarser slab's numbered nodes as windows of those slices: the filter of the finer bricks and the borders
// that the coarser level's neighbours give, in one.
void RankPart::filterCoarser(unsigned int pUnit, Unit& pData) const
{
    Slices& coarser = pData.coarser;
    const Slices& input = pData.input;
    const size_t resolution = static_cast<size_t>(_coarseNodes) * cBrickWidth;
    coarser.sizeX = resolution;
    coarser.sizeY = resolution;
    coarser.rowBytes = resolution * _voxelBytes;
    coarser.sliceBytes = coarser.rowBytes * resolution;
    coarser.data.assign(cSide * coarser.sliceBytes, 0);
    // Coarser voxels over the volume; the rest is zero.
    const size_t columns = (input.sizeX + 1) / 2;
    const size_t rows = (input.sizeY + 1) / 2;
    for (size_t t = 0; t < cSide; ++t)
    {
        const int64_t z = static_cast<int64_t>(pUnit) * cBrickWidth - 1 + static_cast<int64_t>(t);
        if (z < 0 || 2 * z >= static_cast<int64_t>(_job.size[2]))
        {
            continue;
        }
        filterSlice(_type, input, 2 * t, coarser.slice(t), coarser.rowBytes, columns, rows);
    }
    for (size_t node = 0; node < pData.coarse.words.size(); ++node)
    {
        if (LmLevelFormat::isEmpty(pData.coarse.words[node]))
        {
            continue;
        }
        const size_t index = LmLevelFormat::getBrickIndex(pData.coarse.words[node]);
        if ((index + 1) * _brickBytes > pData.coarse.bricks.size())
        {
            pData.coarse.bricks.resize((pData.coarse.count) * _brickBytes);
        }
        fillBrick(coarser, 0, (node % _coarseNodes) * cBrickWidth, (node / _coarseNodes) * cBrickWidth,
                  _voxelBytes, _brickBytes, pData.coarse.bricks.data() + index * _brickBytes);
    }
}

bool RankPart::produce(int pInput, unsigned int pUnit, Unit& pData, bool pBuild, Failure& pFailure) const
{
    // Counting needs the interiors of the two finest slabs only.
    const size_t halo = pBuild ? 0 : 2;
    if (!readInput(pInput, pUnit, halo, 2 * cBrickWidth + 4 - halo, pData, pFailure))
    {
        return false;
    }
    markFinest(pUnit, pData, pBuild);
    if (hasCoarserLevel())
    {
        numberCoarser(pData, pBuild);
        if (pBuild)
        {
            filterCoarser(pUnit, pData);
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

// Writes a slab's words and bricks at this rank's next brick index of the level, and moves it on.
bool writeSlabBricks(const RankPart& pPart, SlabBricks& pSlab, uint64_t pFirstNode, size_t pWords,
                     uint64_t pBrickBytes, MPI_File pNodes, const std::string& pNodeName, MPI_File pBricks,
                     const std::string& pBrickName, uint64_t& pNext, Failure& pFailure,
                     bool (RankPart::*pWrite)(MPI_File, const std::string&, uint64_t, const void*, uint64_t,
                                              Failure&) const)
{
    for (size_t node = 0; node < pWords; ++node)
    {
        uint32_t& word = pSlab.words[node];
        if (!LmLevelFormat::isEmpty(word))
        {
            word = LmLevelFormat::makeNodeWord(
                static_cast<uint32_t>(LmLevelFormat::getBrickIndex(word) + pNext));
        }
    }
    if (!(pPart.*pWrite)(pNodes, pNodeName, pFirstNode * LmLevelFormat::cNodeWordBytes, pSlab.words.data(),
                         pWords * LmLevelFormat::cNodeWordBytes, pFailure) ||
        !(pPart.*pWrite)(pBricks, pBrickName, pNext * pBrickBytes, pSlab.bricks.data(),
                         pSlab.count * pBrickBytes, pFailure))
    {
        return false;
    }
    pNext += pSlab.count;
    return true;
}

bool RankPart::writeUnit(unsigned int pUnit, Unit& pData, Failure& pFailure)
{
    const uint64_t slabNodes = static_cast<uint64_t>(_nodes) * _nodes;
    const unsigned int firstSlab = 2 * pUnit;
    const unsigned int slabs = std::min(firstSlab + 2, finestSlabEnd()) - firstSlab;
    if (!writeSlabBricks(*this, pData.finest, firstSlab * slabNodes, slabs * slabNodes, _brickBytes,
                         _fine.nodes, _fine.nodeName, _fine.bricks, _fine.brickName, _fine.next, pFailure,
                         &RankPart::writeAt))
    {
        return false;
    }
    if (!hasCoarserLevel())
    {
        return true;
    }
    const uint64_t coarseSlabNodes = static_cast<uint64_t>(_coarseNodes) * _coarseNodes;
    return writeSlabBricks(*this, pData.coarse, pUnit * coarseSlabNodes, coarseSlabNodes, _brickBytes,
                           _coarse.nodes, _coarse.nodeName, _coarse.bricks, _coarse.brickName, _coarse.next,
                           pFailure, &RankPart::writeAt);
}

bool RankPart::writeEmptySlabs(LevelOut& pOut, uint64_t pFrom, uint64_t pTo, unsigned int pNodes,
                               Failure& pFailure)
{
    const uint64_t slabNodes = static_cast<uint64_t>(pNodes) * pNodes;
    const std::vector<uint32_t> empty(slabNodes, LmLevelFormat::cEmptyNode);
    for (uint64_t z = pFrom; z < pTo; ++z)
    {
        if (!writeAt(pOut.nodes, pOut.nodeName, z * slabNodes * LmLevelFormat::cNodeWordBytes, empty.data(),
                     slabNodes * LmLevelFormat::cNodeWordBytes, pFailure))
        {
            return false;
        }
    }
    return true;
}

// Collective: the level's files are new, whatever lay under their names before.
bool RankPart::openLevel(LevelOut& pOut, const std::string& pBase, unsigned int pLevel, Failure& pFailure)
{
    pOut.nodeName = LmLevelFormat::getFileNameNode(pBase, pLevel, cBrickWidth);
    pOut.brickName =
        LmLevelFormat::getFileNameBrick(pBase, pLevel, cBrickWidth, 0, LmDataTypeHandler::getTypeName(_type));
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        MPI_File_delete(pOut.nodeName.c_str(), MPI_INFO_NULL);
        MPI_File_delete(pOut.brickName.c_str(), MPI_INFO_NULL);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const int mode = MPI_MODE_CREATE | MPI_MODE_WRONLY;
    for (auto file :
         {std::make_pair(&pOut.nodes, &pOut.nodeName), std::make_pair(&pOut.bricks, &pOut.brickName)})
    {
        const int code = MPI_File_open(MPI_COMM_WORLD, file.second->c_str(), mode, MPI_INFO_NULL, file.first);
        if (code != MPI_SUCCESS)
        {
            pFailure.fail("cannot create '" + *file.second + "': " + mpiErrorText(code));
        }
    }
    return !pFailure.failed();
}

void RankPart::closeLevel(LevelOut& pOut, Failure& pFailure)
{
    for (MPI_File* file : {&pOut.nodes, &pOut.bricks})
    {
        if (*file != MPI_FILE_NULL && MPI_File_close(file) != MPI_SUCCESS)
        {
            pFailure.fail("cannot close '" + (file == &pOut.nodes ? pOut.nodeName : pOut.brickName) + "'");
        }
    }
}

// Collective. Counts the bricks of this rank's units in both levels, takes its first brick index in each
// from the ranks before it, and writes its units.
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
    // A thread holds the input slices of one unit and the coarser slices over them.
    const uint64_t unitBytes =
        (2 * cBrickWidth + 4) * static_cast<uint64_t>(_job.size[0]) * _job.size[1] * _voxelBytes +
        cSide * static_cast<uint64_t>(_coarseNodes * cBrickWidth) * (_coarseNodes * cBrickWidth) *
            _voxelBytes;
    const unsigned int threads = static_cast<unsigned int>(
        std::max<uint64_t>(1, std::min<uint64_t>(pThreads, cSliceBudget / std::max<uint64_t>(1, unitBytes))));
    const size_t units = _unitEnd - _unitBegin;

    // Count.
    std::vector<uint64_t> counts[2] = {std::vector<uint64_t>(units, 0), std::vector<uint64_t>(units, 0)};
    uint64_t mine[2] = {0, 0};
    uint64_t nonEmpty = 0;
    std::vector<Unit> slots(threads);
    std::vector<Failure> failures(threads);
    auto collect = [&]()
    {
        for (const Failure& failure : failures)
        {
            if (failure.failed())
            {
                pFailure.fail(failure.message());
            }
        }
        pFailure.fail("the conversion of '" + _job.input + "' stopped");
    };
    if (!pFailure.failed())
    {
        auto count = [&](size_t pUnit, unsigned int pSlot)
        {
            return produce(input, _unitBegin + static_cast<unsigned int>(pUnit), slots[pSlot], false,
                           failures[pSlot]);
        };
        auto add = [&](size_t pUnit, unsigned int pSlot)
        {
            counts[0][pUnit] = slots[pSlot].fineCount;
            counts[1][pUnit] = slots[pSlot].coarseCount;
            mine[0] += slots[pSlot].fineCount;
            mine[1] += slots[pSlot].coarseCount;
            nonEmpty += slots[pSlot].nonEmptyVoxels;
            return true;
        };
        if (!LmOrderedWork::run(threads, units, count, add))
        {
            collect();
        }
    }
    uint64_t first[2] = {0, 0};
    uint64_t total[2] = {0, 0};
    MPI_Exscan(mine, first, 2, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(mine, total, 2, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        first[0] = first[1] = 0;
        if (total[0] > LmLevelFormat::cMaxBricks)
        {
            pFailure.fail("the finest level would hold " + std::to_string(total[0]) + " bricks, more than " +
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

    _fine.next = first[0];
    _coarse.next = first[1];
    if (openLevel(_fine, pBase, _level, pFailure) && hasCoarserLevel())
    {
        openLevel(_coarse, pBase, _level - 1, pFailure);
    }
    if (!pFailure.failed())
    {
        auto build = [&](size_t pUnit, unsigned int pSlot)
        {
            return produce(input, _unitBegin + static_cast<unsigned int>(pUnit), slots[pSlot], true,
                           failures[pSlot]);
        };
        auto write = [&](size_t pUnit, unsigned int pSlot)
        {
            Unit& unit = slots[pSlot];
            if (unit.fineCount != counts[0][pUnit] || unit.coarseCount != counts[1][pUnit])
            {
                pFailure.fail("'" + _job.input + "' changed while it was read");
                return false;
            }
            return writeUnit(_unitBegin + static_cast<unsigned int>(pUnit), unit, pFailure);
        };
        if (!LmOrderedWork::run(threads, units, build, write))
        {
            collect();
        }
        else if (_last)
        {
            // The empty slabs above the volume.
            if (writeEmptySlabs(_fine, finestSlabEnd(), _nodes, _nodes, pFailure) && hasCoarserLevel())
            {
                writeEmptySlabs(_coarse, _unitEnd, _coarseNodes, _coarseNodes, pFailure);
            }
        }
    }
    closeLevel(_fine, pFailure);
    closeLevel(_coarse, pFailure);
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
    unsigned int resolution = part.getResolution();
    if (part.hasCoarserLevel())
    {
        // The level below the finest was written with it, with its borders: reported as its build and its
        // border pass report it.
        const unsigned int level = LmLevelFormat::getFinestLevel(resolution, cBrickWidth) - 1;
        pProgress->onPyramidLevel(level);
        for (unsigned int z = 0; z < nodes; ++z)
        {
            for (unsigned int y = 0; y < nodes; ++y)
            {
                pProgress->onPyramidRow(level, y, z, nodes);
            }
        }
        pProgress->onBordersStart();
        for (unsigned int z = 0; z < nodes / 2; ++z)
        {
            for (unsigned int y = 0; y < nodes / 2; ++y)
            {
                pProgress->onBordersRow(y, z, nodes / 2, 0, 1);
            }
        }
        resolution /= 2;
    }
    // The rest of the pyramid, from that level.
    const LmConversionRoute route =
        LmConversionRoute::forModel(resolution, {part.getType()}, cBrickWidth, pJob.threads);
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
