// How the ranks of an MPI conversion share each level's slabs, and which slabs they send each other: every
// slab has one rank, a level gathers onto fewer ranks as it shrinks, and the slabs each rank needs (to
// fill its borders, to filter the next level) are the ones it holds or is sent.

#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabExchange.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabRanges.h>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace
{

using SlVoxelizer::LmMpiSlabExchange;
using SlVoxelizer::LmMpiSlabRanges;

// Slabs of the finest level that hold data, and the ranks of the job.
struct RangeCase
{
    unsigned int slabs;
    int ranks;
};

const RangeCase cCases[] = {{1, 1}, {1, 4}, {2, 3}, {7, 3}, {13, 4}, {64, 4}, {5, 8}, {33, 6}, {128, 5}};

// Slab (first) held by rank (second).
typedef std::set<std::pair<unsigned int, int>> Holdings;

Holdings holdingsOf(const LmMpiSlabRanges& pRanges, int pRanks)
{
    Holdings held;
    for (int rank = 0; rank < pRanks; ++rank)
        for (unsigned int slab = pRanges.getBegin(rank); slab < pRanges.getEnd(rank); ++slab)
            held.insert({slab, rank});
    return held;
}

TEST(LmMpiSlabRanges, EverySlabHasOneRankAndNoRankHoldsAWholeLevelOfSeveralSlabs)
{
    for (const RangeCase& c : cCases)
    {
        // The finest level's units, then every coarser level up to one slab.
        for (LmMpiSlabRanges ranges(c.slabs, c.ranks);; ranges = ranges.coarser(c.ranks))
        {
            SCOPED_TRACE(testing::Message() << ranges.getSlabCount() << " slabs on " << c.ranks << " ranks");
            EXPECT_EQ(ranges.getActiveRanks(),
                      std::min<int>(c.ranks, static_cast<int>(ranges.getSlabCount())));
            unsigned int next = 0;
            for (int rank = 0; rank < c.ranks; ++rank)
            {
                const unsigned int begin = ranges.getBegin(rank);
                const unsigned int end = ranges.getEnd(rank);
                if (rank < ranges.getActiveRanks())
                {
                    EXPECT_EQ(begin, next);
                    EXPECT_LT(begin, end);
                    next = end;
                }
                else
                {
                    EXPECT_EQ(begin, end);
                }
                if (ranges.getSlabCount() > 1 && c.ranks > 1)
                {
                    EXPECT_LT(end - begin, ranges.getSlabCount());
                }
                for (unsigned int slab = begin; slab < end; ++slab)
                    EXPECT_EQ(ranges.getOwner(slab), rank) << slab;
            }
            EXPECT_EQ(next, ranges.getSlabCount());
            if (ranges.getSlabCount() == 1)
                break;
        }
    }
}

TEST(LmMpiSlabRanges, EachRankGetsTheSlabsNextToItsRangeAndUnderTheSlabsItFilters)
{
    for (const RangeCase& c : cCases)
    {
        for (LmMpiSlabRanges finer(c.slabs, c.ranks); finer.getSlabCount() > 1;)
        {
            SCOPED_TRACE(testing::Message() << finer.getSlabCount() << " slabs on " << c.ranks << " ranks");
            const Holdings held = holdingsOf(finer, c.ranks);
            // Borders: a rank holds or is sent both neighbours of each of its slabs; it is sent only those.
            Holdings withNeighbours = held;
            for (const LmMpiSlabExchange::Transfer& transfer : LmMpiSlabExchange::neighbours(finer))
            {
                EXPECT_TRUE(held.count({transfer.slab, transfer.from}) != 0) << transfer.slab;
                EXPECT_NE(transfer.from, transfer.to);
                withNeighbours.insert({transfer.slab, transfer.to});
            }
            for (const auto& slab : held)
            {
                if (slab.first > 0)
                {
                    EXPECT_TRUE(withNeighbours.count({slab.first - 1, slab.second}) != 0) << slab.first;
                }
                if (slab.first + 1 < finer.getSlabCount())
                {
                    EXPECT_TRUE(withNeighbours.count({slab.first + 1, slab.second}) != 0) << slab.first;
                }
            }
            // Filtering: the rank of each coarser slab holds or is sent both finer slabs under it.
            const LmMpiSlabRanges coarser = finer.coarser(c.ranks);
            Holdings gathered = held;
            for (const LmMpiSlabExchange::Transfer& transfer : LmMpiSlabExchange::gathering(finer, coarser))
            {
                EXPECT_TRUE(held.count({transfer.slab, transfer.from}) != 0) << transfer.slab;
                EXPECT_EQ(transfer.to, coarser.getOwner(transfer.slab / 2));
                gathered.insert({transfer.slab, transfer.to});
            }
            for (unsigned int slab = 0; slab < coarser.getSlabCount(); ++slab)
                for (unsigned int child = 2 * slab; child < std::min(2 * slab + 2, finer.getSlabCount());
                     ++child)
                    EXPECT_TRUE(gathered.count({child, coarser.getOwner(slab)}) != 0) << child;
            finer = coarser;
        }
    }
}

} // namespace
