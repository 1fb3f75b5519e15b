/*
 * Builds the levels below the finest, from the one it is given down to level 0. Each round fills
 * the borders of the slabs the rank holds, writes them, and filters them into the next coarser
 * level, which replaces them along with its ranges. Slabs that a rank needs but does not hold come
 * from other ranks as copies, once for the borders and once for the filter. All ranks go through
 * the rounds in step, because the exchanges and the file calls wait for each other.
 */
#include <Lumarith/SlVoxelizer/Implementation/LmMpiPyramid.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiFailure.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelOutput.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelSlabs.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabExchange.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>

#include <mpi.h>

#include <vector>

namespace SlVoxelizer
{

namespace
{
// The exchanges of one level, told apart.
const unsigned int cBorderPhase = 0;
const unsigned int cGatherPhase = 1;

// Runs pWork(i) for i below pCount on pThreads threads.
template <typename Work> bool onThreads(unsigned int pThreads, size_t pCount, Work pWork)
{
    // Each piece of work stores its own result, so the ordered step that follows it is left empty.
    return LmOrderedWork::run(
        pThreads, pCount, [&](size_t pUnit, unsigned int) { return pWork(pUnit); },
        [](size_t, unsigned int) { return true; });
}
} // namespace

LmMpiPyramid::LmMpiPyramid(const std::string& pBase, LmDataTypeHandler::VoxelDataType pType, int pRank,
                           int pRanks, unsigned int pThreads)
    : _base(pBase), _type(pType), _rank(pRank), _ranks(pRanks), _threads(pThreads)
{
}

bool LmMpiPyramid::build(std::unique_ptr<LmMpiLevelSlabs> pLevel, LmMpiSlabRanges pRanges,
                         LmMpiFailure& pFailure)
{
    for (;;)
    {
        // Borders must be filled before the write, since the bricks are written together with
        // them.
        fillBorders(*pLevel, pRanges, pFailure);
        write(*pLevel, pRanges, pFailure);
        // All ranks leave the loop here together. If one left alone, the others would wait for it
        // in the next exchange.
        if (!pFailure.agree())
        {
            return false;
        }
        if (pLevel->getLevel() == 0)
        {
            return true;
        }
        const LmMpiSlabRanges coarser = pRanges.coarser(_ranks);
        // The finer level is freed only by this assignment, after filter() has finished reading
        // it.
        pLevel = filter(*pLevel, pRanges, coarser, pFailure);
        pRanges = coarser;
    }
}

// A slab's borders come from the interiors of the slabs on both sides: the rank's own, and at the ends of
// its range those of its neighbours, which send copies.
void LmMpiPyramid::fillBorders(LmMpiLevelSlabs& pLevel, const LmMpiSlabRanges& pRanges,
                               LmMpiFailure& pFailure)
{
    // The copies are kept apart from the rank's own slabs, so that write() and getBrickCount() do
    // not take them in.
    LmMpiLevelSlabs neighbours(pLevel.getLevel(), _type);
    LmMpiSlabExchange::run(LmMpiSlabExchange::neighbours(pRanges), cBorderPhase, pLevel, neighbours);
    auto find = [&](unsigned int pZ, int pStep) -> const LmBrickSlab*
    {
        // No slab lies below 0, and those from getSlabCount() on are empty and held by no rank.
        // With 3 slabs, slab 2 has no upper neighbour.
        if ((pStep < 0 && pZ == 0) || (pStep > 0 && pZ + 1 >= pRanges.getSlabCount()))
        {
            return nullptr;
        }
        const unsigned int z = pStep < 0 ? pZ - 1 : pZ + 1;
        const LmBrickSlab* slab = pLevel.find(z);
        return slab != nullptr ? slab : neighbours.find(z);
    };
    // The map cannot be indexed by position, so the pointers are gathered for the threads.
    std::vector<LmBrickSlab*> slabs;
    for (auto& slab : pLevel.editSlabs())
    {
        slabs.push_back(slab.second.get());
    }
    // Each call changes only the borders of its own slab and reads the interiors of the others, so
    // the slabs can be done in any order.
    onThreads(_threads, slabs.size(),
              [&](size_t pIndex)
              {
                  LmBrickSlab& slab = *slabs[pIndex];
                  slab.fillBorders(find(slab.getZ(), -1), find(slab.getZ(), 1), 0);
                  return true;
              });
    if (!neighbours.isValid())
    {
        pFailure.fail(neighbours.getFailure());
    }
}

// Collective: the ranks write their slabs in rank order, which is slab order, each after the bricks of
// those before it.
void LmMpiPyramid::write(const LmMpiLevelSlabs& pLevel, const LmMpiSlabRanges& pRanges,
                         LmMpiFailure& pFailure)
{
    // Ranks with 4, 6 and 3 bricks start at 0, 4 and 10. Rank 0 sets its start itself because
    // MPI_Exscan does not define it there.
    uint64_t mine = pLevel.getBrickCount();
    uint64_t first = 0;
    MPI_Exscan(&mine, &first, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (_rank == 0)
    {
        first = 0;
    }
    LmMpiLevelOutput output;
    if (output.open(_base, pLevel.getLevel(), _type, pFailure) && !pFailure.failed())
    {
        // The map runs through the slabs by rising z, so brick numbers rise with the slabs inside
        // a rank as they do across ranks.
        for (const auto& slab : pLevel.getSlabs())
        {
            if (!output.writeSlab(*slab.second, first, pFailure))
            {
                break;
            }
            first += slab.second->getBrickCount();
        }
        // The last rank that holds slabs writes the empty ones above them.
        if (!pFailure.failed() && _rank + 1 == pRanges.getActiveRanks())
        {
            output.writeEmptySlabs(pRanges.getSlabCount(), pLevel.getNodeResolution(), pFailure);
        }
    }
    // Closing is collective, so a rank whose write failed must still come here.
    output.close(pFailure);
}

std::unique_ptr<LmMpiLevelSlabs> LmMpiPyramid::filter(LmMpiLevelSlabs& pFiner,
                                                      const LmMpiSlabRanges& pFinerRanges,
                                                      const LmMpiSlabRanges& pCoarser, LmMpiFailure& pFailure)
{
    // Coarser slab z needs finer slabs 2z and 2z + 1, and the new ranges need not match the old
    // ones. A rank given coarser slabs 2 and 3 needs finer slabs 4 to 7 and receives here those
    // that it does not hold.
    LmMpiLevelSlabs gathered(pFiner.getLevel(), _type);
    LmMpiSlabExchange::run(LmMpiSlabExchange::gathering(pFinerRanges, pCoarser), cGatherPhase, pFiner,
                           gathered);
    if (!gathered.isValid())
    {
        pFailure.fail(gathered.getFailure());
    }
    auto find = [&](unsigned int pZ)
    {
        const LmBrickSlab* slab = pFiner.find(pZ);
        return slab != nullptr ? slab : gathered.find(pZ);
    };
    std::unique_ptr<LmMpiLevelSlabs> coarser(new LmMpiLevelSlabs(pFiner.getLevel() - 1, _type));
    const unsigned int begin = pCoarser.getBegin(_rank);
    const unsigned int end = pCoarser.getEnd(_rank);
    // Each thread fills its own element. The slabs go into the map only afterwards, on one thread,
    // because inserting into a std::map from several threads at once is not allowed.
    std::vector<std::unique_ptr<LmBrickSlab>> built(end - begin);
    onThreads(_threads, built.size(),
              [&](size_t pIndex)
              {
                  const unsigned int z = begin + static_cast<unsigned int>(pIndex);
                  // The filter keeps track of which half it is in, so each slab gets its own.
                  LmCoarserSlabFilter slabFilter(coarser->editGeometry(), coarser->getTypes(), true);
                  built[pIndex] = coarser->makeSlab();
                  slabFilter.begin(*built[pIndex], z);
                  for (unsigned int half = 0; half < 2; ++half)
                  {
                      if (half == 1)
                      {
                          // Called even when the upper finer slab turns out to be missing, so the
                          // filter goes through the same steps for each slab.
                          slabFilter.beginUpperHalf();
                      }
                      // Null for a slab above those that hold the volume. With 3 finer slabs,
                      // coarser slab 1 is built from slab 2 alone and gets nothing from slab 3.
                      const LmBrickSlab* finer = find(2 * z + half);
                      if (finer != nullptr && !slabFilter.addFinerSlab(*finer))
                      {
                          return false;
                      }
                  }
                  return true;
              });
    for (size_t index = 0; index < built.size(); ++index)
    {
        coarser->editSlabs()[begin + static_cast<unsigned int>(index)] = std::move(built[index]);
    }
    if (!coarser->isValid())
    {
        pFailure.fail(coarser->getFailure());
    }
    return coarser;
}

} // namespace SlVoxelizer
