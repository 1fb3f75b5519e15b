#pragma once
// The node file and brick file of one level of a model, written by the ranks of an MPI conversion together
// with MPI-IO: each rank writes the node words of its slabs where they lie and its bricks from its first
// brick index on, which the ranks before it leave to it (an exclusive prefix sum of their brick counts).

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <mpi.h>

#include <cstdint>
#include <string>

namespace SlVoxelizer
{

class LmBrickSlab;
class LmMpiFailure;

class LmMpiLevelOutput
{
public:
    LmMpiLevelOutput();
    ~LmMpiLevelOutput();

    LmMpiLevelOutput(const LmMpiLevelOutput&) = delete;
    LmMpiLevelOutput& operator=(const LmMpiLevelOutput&) = delete;

    // Collective: creates the level's files anew, whatever lay under their names before.
    bool open(const std::string& pBase, unsigned int pLevel, LmDataTypeHandler::VoxelDataType pType,
              LmMpiFailure& pFailure);
    // Collective: closes them.
    void close(LmMpiFailure& pFailure);

    // Writes pSlab, whose bricks are numbered from 0 in slot order, as bricks pFirstBrick on: its node words
    // (the whole slab) and its bricks.
    bool writeSlab(const LmBrickSlab& pSlab, uint64_t pFirstBrick, LmMpiFailure& pFailure);
    // Writes the node words of slabs [pFrom, pTo), which hold no brick.
    bool writeEmptySlabs(unsigned int pFrom, unsigned int pTo, LmMpiFailure& pFailure);

private:
    bool writeAt(MPI_File pFile, const std::string& pName, uint64_t pOffset, const void* pData,
                 uint64_t pBytes, LmMpiFailure& pFailure);

    unsigned int _resolution;
    uint64_t _brickBytes;
    MPI_File _nodes;
    MPI_File _bricks;
    std::string _nodeName;
    std::string _brickName;
};

} // namespace SlVoxelizer
