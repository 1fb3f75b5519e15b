#pragma once
// A raw volume conversion shared by the ranks of an MPI job (MPI_COMM_WORLD), which writes the files that
// LmRAWFileReader::read writes, byte for byte. Each rank converts a range of pairs of the finest level's node
// slabs (each pair under one slab of the level below) from its range of the input and a two-voxel halo
// around it: it counts its bricks of both levels first, takes its brick offsets from an exclusive prefix sum
// of the counts, and writes its ranges of both levels' node and brick files with MPI-IO at those offsets,
// every brick whole with its borders. Rank 0 reports the progress and builds the levels above those two once
// every rank has written its part. Built with -DLUMARITH_MPI=ON only.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <cstdint>

namespace SlVoxelizer
{

class LmProgressObserver;

class LUMARITH_EXPORT LmMpiConversion
{
public:
    // Starts MPI (one thread calls it) unless it runs already; false (reported) when it cannot start.
    static bool initialize();
    // Ends MPI when initialize() started it.
    static void finalize();
    static int getRank();
    static int getRankCount();

    // Rank 0: sends the conversion pReader is set up for (input, model base name, volume size, type,
    // threads) to the other ranks and converts with them; pObserver (null: the console lines) receives the
    // progress of the whole conversion. True when the model is complete; otherwise the first failure of any
    // rank has been printed on stderr, once.
    static bool run(const LmRAWFileReader& pReader, LmProgressObserver* pObserver, uint64_t& pNonEmptyVoxels);
    // Every other rank: waits for the conversion that rank 0 sends and does its part of it, printing
    // nothing. True when it succeeded or rank 0 had nothing to convert.
    static bool serve();
    // Rank 0 with nothing to convert (the run was refused before it began): lets serve() return on the
    // other ranks. Does nothing after run().
    static void release();
};

} // namespace SlVoxelizer
