#pragma once
// The finest level of a model converted by the ranks of an MPI conversion, each from its range of the raw
// volume (its node slabs and the one voxel around them): the units of work are the node slabs of the level
// below the finest that hold the volume, each the two finest slabs under it. A rank counts the finest
// bricks of its units first, takes its first brick index from an exclusive prefix sum of the counts, then
// converts its units as the raw reader does on its threads (LmRawBandConverter) and writes their bricks with
// MPI-IO; the slabs of the level below, filtered from them, stay with it for the pyramid.

#include <Lumarith/SlVoxelizer/Implementation/LmMpiJob.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabRanges.h>

#include <cstdint>
#include <vector>

namespace SlVoxelizer
{

class LmMpiFailure;
class LmMpiLevelOutput;
class LmMpiLevelSlabs;
class LmRawBandConverter;
class LmVolumeSource;

class LmMpiFinestLevel
{
public:
    // This rank, pRank of pRanks, converting on pThreads threads.
    LmMpiFinestLevel(const LmMpiJob& pJob, int pRank, int pRanks, unsigned int pThreads);

    unsigned int getLevel() const { return _level; }
    // The slabs of the level below that hold the volume, as the ranks share them: one per unit.
    const LmMpiSlabRanges& getUnits() const { return _units; }

    // Collective: writes the finest level. pCoarser (the level below; null when the finest level is one
    // node) receives this rank's slabs of it, each numbered from 0, their borders not filled yet. Adds this
    // rank's non-empty voxels to pNonEmptyVoxels. False, on every rank, when any rank failed.
    bool convert(LmMpiLevelSlabs* pCoarser, LmMpiFailure& pFailure, uint64_t& pNonEmptyVoxels);

private:
    // Finest slabs [first, end) of unit pUnit.
    unsigned int getFirstSlab(unsigned int pUnit) const;
    unsigned int getEndSlab(unsigned int pUnit) const;
    bool count(LmVolumeSource& pInput, const LmRawBandConverter& pBands, std::vector<uint64_t>& pCounts,
               LmMpiFailure& pFailure) const;
    bool build(LmVolumeSource& pInput, const LmRawBandConverter& pBands, const std::vector<uint64_t>& pCounts,
               uint64_t pFirstBrick, LmMpiLevelOutput& pOutput, LmMpiLevelSlabs* pCoarser,
               LmMpiFailure& pFailure, uint64_t& pNonEmptyVoxels) const;
    // Threads that the units' memory allows.
    unsigned int getUnitThreads() const;

    const LmMpiJob& _job;
    int _rank;
    unsigned int _threads;
    unsigned int _level;
    unsigned int _nodes;
    LmMpiSlabRanges _units;
    unsigned int _bandRows;
    size_t _bandSliceBytes;
};

} // namespace SlVoxelizer
