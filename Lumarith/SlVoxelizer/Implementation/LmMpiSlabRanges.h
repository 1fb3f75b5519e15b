#pragma once
// How the node slabs of one level that may hold bricks are shared among the ranks of an MPI conversion:
// consecutive ranges, as even as they go, over as many ranks as there are slabs (all of them at most). A
// level of fewer slabs than ranks gathers onto fewer ranks; the ranks after them hold nothing of it.

#include <Lumarith/LumarithExport.h>

#include <cstdint>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmMpiSlabRanges
{
public:
    // pSlabs slabs (the ones below the others, which are empty) among pRanks ranks.
    LmMpiSlabRanges(unsigned int pSlabs, int pRanks);

    unsigned int getSlabCount() const { return _slabs; }
    // Ranks that hold a slab: the first min(slabs, ranks).
    int getActiveRanks() const { return _active; }
    // Slabs [getBegin(r), getEnd(r)) of rank r; empty for a rank that holds none.
    unsigned int getBegin(int pRank) const;
    unsigned int getEnd(int pRank) const;
    // The rank that holds slab pSlab (below the slab count).
    int getOwner(unsigned int pSlab) const;

    // The slabs of the next coarser level that may hold bricks: one over every two of these.
    LmMpiSlabRanges coarser(int pRanks) const { return LmMpiSlabRanges((_slabs + 1) / 2, pRanks); }

private:
    unsigned int _slabs;
    int _active;
};

} // namespace SlVoxelizer
