/*
 * Creates a level's node file and brick file and fills them from several ranks at explicit
 * offsets. open() and close() are collective and must be called by all ranks in the same order,
 * while the writes between them are independent, so ranks may write different numbers of slabs. A
 * slab's place in the node file follows from its z, its place in the brick file from the first
 * brick index that the caller passes in. The caller must therefore hand out brick ranges that do
 * not overlap.
 */
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelOutput.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiFailure.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
// MPI counts are ints: writes go in pieces of at most this many bytes.
const uint64_t cTransferBytes = uint64_t(1) << 30;
} // namespace

// The null handles mark files that are not open; close() and the destructor rely on them.
LmMpiLevelOutput::LmMpiLevelOutput()
    : _resolution(0), _brickBytes(0), _nodes(MPI_FILE_NULL), _bricks(MPI_FILE_NULL)
{
}

// Closes what close() did not. MPI_File_close sets a handle to null, so nothing is left to do
// after a normal close(). Closing is collective and must come before MPI_Finalize.
LmMpiLevelOutput::~LmMpiLevelOutput()
{
    for (MPI_File* file : {&_nodes, &_bricks})
    {
        if (*file != MPI_FILE_NULL)
        {
            MPI_File_close(file);
        }
    }
}

bool LmMpiLevelOutput::open(const std::string& pBase, unsigned int pLevel,
                            LmDataTypeHandler::VoxelDataType pType, LmMpiFailure& pFailure)
{
    _resolution = LmLevelFormat::getNodeResolution(pLevel);
    _brickBytes = LmLevelFormat::getBrickBytes(cBrickWidth, pType);
    _nodeName = LmLevelFormat::getFileNameNode(pBase, pLevel, cBrickWidth);
    _brickName =
        LmLevelFormat::getFileNameBrick(pBase, pLevel, cBrickWidth, 0, LmDataTypeHandler::getTypeName(pType));
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0)
    {
        // MPI_MODE_CREATE does not truncate, so a longer old file would keep its tail. The results
        // are ignored because a missing file is the usual case for a new model.
        MPI_File_delete(_nodeName.c_str(), MPI_INFO_NULL);
        MPI_File_delete(_brickName.c_str(), MPI_INFO_NULL);
    }
    // No rank may open the files before rank 0 has deleted the old ones.
    MPI_Barrier(MPI_COMM_WORLD);
    // Each rank writes whole runs that it alone owns: no data sieving of writes (see LmMpiConversion), also
    // where the MPI library is built on ROMIO.
    MPI_Info info;
    MPI_Info_create(&info);
    MPI_Info_set(info, "romio_ds_write", "disable");
    // The second file is opened even if the first failed, so that this rank makes the same
    // collective calls as the others.
    for (auto file : {std::make_pair(&_nodes, &_nodeName), std::make_pair(&_bricks, &_brickName)})
    {
        const int code = MPI_File_open(MPI_COMM_WORLD, file.second->c_str(),
                                       MPI_MODE_CREATE | MPI_MODE_WRONLY, info, file.first);
        // MPI file calls return their errors by default instead of ending the program, so the code
        // must be checked here.
        if (code != MPI_SUCCESS)
        {
            pFailure.fail("cannot create '" + *file.second + "': " + LmMpiFailure::describe(code));
        }
    }
    MPI_Info_free(&info);
    return !pFailure.failed();
}

void LmMpiLevelOutput::close(LmMpiFailure& pFailure)
{
    for (auto file : {std::make_pair(&_nodes, &_nodeName), std::make_pair(&_bricks, &_brickName)})
    {
        if (*file.first != MPI_FILE_NULL && MPI_File_close(file.first) != MPI_SUCCESS)
        {
            pFailure.fail("cannot close '" + *file.second + "'");
        }
    }
}

bool LmMpiLevelOutput::writeSlab(const LmBrickSlab& pSlab, uint64_t pFirstBrick, LmMpiFailure& pFailure)
{
    // Nodes without a brick keep this value, so the whole slab can be written in one run.
    std::vector<uint32_t> words(static_cast<size_t>(_resolution) * _resolution, LmLevelFormat::cEmptyNode);
    for (unsigned int y = 0; y < _resolution; ++y)
    {
        for (unsigned int x = 0; x < _resolution; ++x)
        {
            const int slot = pSlab.getSlot(x, y);
            if (slot >= 0)
            {
                // Slot 3 of a slab whose first brick is 40 becomes brick 43 of the level. The
                // number has to fit in 32 bits.
                words[static_cast<size_t>(y) * _resolution + x] = LmLevelFormat::makeNodeWord(
                    static_cast<uint32_t>(pFirstBrick + static_cast<uint64_t>(slot)));
            }
        }
    }
    const uint64_t firstNode = LmLevelFormat::getNodeNumber(_resolution, 0, 0, pSlab.getZ());
    // The bricks go out in one write from the first one on, so they must lie in memory one after
    // another in slot order. With a first brick of 40 and 1000 bytes a brick they start at byte
    // 40000. A slab without bricks has no first brick to point at and writes only its nodes.
    return writeAt(_nodes, _nodeName, firstNode * LmLevelFormat::cNodeWordBytes, words.data(),
                   words.size() * LmLevelFormat::cNodeWordBytes, pFailure) &&
           (pSlab.getBrickCount() == 0 ||
            writeAt(_bricks, _brickName, pFirstBrick * _brickBytes, pSlab.getBrick(0, 0),
                    pSlab.getBrickCount() * _brickBytes, pFailure));
}

bool LmMpiLevelOutput::writeEmptySlabs(unsigned int pFrom, unsigned int pTo, LmMpiFailure& pFailure)
{
    const std::vector<uint32_t> empty(static_cast<size_t>(_resolution) * _resolution,
                                      LmLevelFormat::cEmptyNode);
    // Writes nothing when pFrom is not below pTo, as when the volume reaches the top of the level.
    for (unsigned int z = pFrom; z < pTo; ++z)
    {
        const uint64_t firstNode = LmLevelFormat::getNodeNumber(_resolution, 0, 0, z);
        if (!writeAt(_nodes, _nodeName, firstNode * LmLevelFormat::cNodeWordBytes, empty.data(),
                     empty.size() * LmLevelFormat::cNodeWordBytes, pFailure))
        {
            return false;
        }
    }
    return true;
}

// A short write goes on with the rest, so that the write that fails says why (a full disk).
bool LmMpiLevelOutput::writeAt(MPI_File pFile, const std::string& pName, uint64_t pOffset, const void* pData,
                               uint64_t pBytes, LmMpiFailure& pFailure)
{
    const char* data = static_cast<const char*>(pData);
    // 2.5 GiB go out as pieces of 1, 1 and 0.5 GiB. After a short write the next piece starts
    // where that one stopped.
    for (uint64_t done = 0; done < pBytes;)
    {
        const int count = static_cast<int>(std::min(cTransferBytes, pBytes - done));
        MPI_Status status;
        // Cleared so that an error left by an earlier call is not reported as the cause of this
        // one.
        errno = 0;
        const int code = MPI_File_write_at(pFile, static_cast<MPI_Offset>(pOffset + done), data + done, count,
                                           MPI_BYTE, &status);
        int written = 0;
        if (code == MPI_SUCCESS)
        {
            MPI_Get_count(&status, MPI_BYTE, &written);
        }
        // A successful call that wrote nothing counts as a failure too; otherwise the loop would
        // never end.
        if (code != MPI_SUCCESS || written <= 0)
        {
            const std::string cause = errno != 0            ? std::strerror(errno)
                                      : code != MPI_SUCCESS ? LmMpiFailure::describe(code)
                                                            : "nothing was written";
            pFailure.fail("cannot write '" + pName + "': " + cause);
            return false;
        }
        done += static_cast<uint64_t>(written);
    }
    return true;
}

} // namespace SlVoxelizer
