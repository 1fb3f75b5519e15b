#pragma once
// The levels of a model above its finest, built by the ranks of an MPI conversion from the level below the
// finest, which the finest level's conversion left with them. Level by level: each rank takes the slabs
// next to its range from its neighbours and fills its slabs' borders, writes them at the brick index that
// an exclusive prefix sum of the ranks' brick counts gives it (LmMpiLevelOutput), then filters each two
// slabs into one of the next coarser level. The coarser slabs are shared among the ranks again: as a level
// has fewer slabs than there are ranks, it gathers onto fewer of them, the others sending the slabs they
// hold to the rank that filters them, down to the one slab of level 0. No rank holds a whole level except
// one of a single slab.

#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabRanges.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmMpiFailure;
class LmMpiLevelSlabs;

class LmMpiPyramid
{
public:
    // This rank, pRank of pRanks, on pThreads threads; the model's files are named from pBase.
    LmMpiPyramid(const std::string& pBase, LmDataTypeHandler::VoxelDataType pType, int pRank, int pRanks,
                 unsigned int pThreads);

    // Collective: writes pLevel's level and every coarser one. pLevel holds this rank's slabs of pRanges,
    // their bricks numbered from 0, their borders not filled yet. False, on every rank, when any rank
    // failed.
    bool build(std::unique_ptr<LmMpiLevelSlabs> pLevel, LmMpiSlabRanges pRanges, LmMpiFailure& pFailure);

private:
    void fillBorders(LmMpiLevelSlabs& pLevel, const LmMpiSlabRanges& pRanges, LmMpiFailure& pFailure);
    void write(const LmMpiLevelSlabs& pLevel, const LmMpiSlabRanges& pRanges, LmMpiFailure& pFailure);
    // The slabs of the next coarser level that pCoarser gives this rank, filtered from pFiner's slabs,
    // gathered first from the ranks that hold them.
    std::unique_ptr<LmMpiLevelSlabs> filter(LmMpiLevelSlabs& pFiner, const LmMpiSlabRanges& pFinerRanges,
                                            const LmMpiSlabRanges& pCoarser, LmMpiFailure& pFailure);

    std::string _base;
    LmDataTypeHandler::VoxelDataType _type;
    int _rank;
    int _ranks;
    unsigned int _threads;
};

} // namespace SlVoxelizer
