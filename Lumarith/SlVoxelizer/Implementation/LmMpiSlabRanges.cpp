#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabRanges.h>

#include <algorithm>

namespace SlVoxelizer
{

LmMpiSlabRanges::LmMpiSlabRanges(unsigned int pSlabs, int pRanks)
    : _slabs(pSlabs),
      _active(static_cast<int>(std::min<uint64_t>(pSlabs, static_cast<uint64_t>(std::max(pRanks, 1)))))
{
}

unsigned int LmMpiSlabRanges::getBegin(int pRank) const
{
    if (pRank >= _active)
    {
        return _slabs;
    }
    return static_cast<unsigned int>(static_cast<uint64_t>(_slabs) * static_cast<uint64_t>(pRank) /
                                     static_cast<uint64_t>(_active));
}

unsigned int LmMpiSlabRanges::getEnd(int pRank) const
{
    return pRank >= _active ? _slabs : getBegin(pRank + 1);
}

int LmMpiSlabRanges::getOwner(unsigned int pSlab) const
{
    // The ranges grow with the rank: the owner is the last rank whose range begins at or before the slab.
    int rank = static_cast<int>(static_cast<uint64_t>(pSlab) * static_cast<uint64_t>(_active) /
                                std::max(1u, _slabs));
    while (rank + 1 < _active && getBegin(rank + 1) <= pSlab)
    {
        ++rank;
    }
    while (rank > 0 && getBegin(rank) > pSlab)
    {
        --rank;
    }
    return rank;
}

} // namespace SlVoxelizer
