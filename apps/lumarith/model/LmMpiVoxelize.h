#pragma once
// voxelize as one rank of an MPI job (mpirun -n P lumarith voxelize ...): rank 0 runs the command as one
// process does (checks, staging, description, summary) and converts together with the other ranks, which
// only do their part of the conversion and print nothing. Built with -DLUMARITH_MPI=ON only.

#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <cstdint>

namespace SlVoxelizer
{
class LmProgressObserver;
}

namespace LmApp
{

class LmMpiVoxelize
{
public:
    // Joins the job when the process was started by an MPI launcher; otherwise nothing changes.
    LmMpiVoxelize();
    // Rank 0 lets the other ranks go when it converted nothing; then MPI ends.
    ~LmMpiVoxelize();

    LmMpiVoxelize(const LmMpiVoxelize&) = delete;
    LmMpiVoxelize& operator=(const LmMpiVoxelize&) = delete;

    // A rank other than 0: it only serves rank 0's conversion (serve()).
    bool isHelper() const { return _active && _rank != 0; }
    // The helper's part; its exit status.
    int serve();

    // Whether the conversion runs on the job's ranks: true on rank 0 of a job.
    static bool isActive();
    // Rank 0's conversion with every rank, in place of pReader.read().
    static bool convert(const SlVoxelizer::LmRAWFileReader& pReader,
                        SlVoxelizer::LmProgressObserver* pObserver, uint64_t& pNonEmptyVoxels);

private:
    bool _active;
    int _rank;
};

} // namespace LmApp
