#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using SlVoxelizer::LmOrderedWork;

namespace
{
// Units that finish in an order of their own: later units first, every few of them.
void scramble(size_t pUnit)
{
    std::this_thread::sleep_for(std::chrono::microseconds((pUnit % 4) * 300));
}
} // namespace

// Commits come in unit order, each after its unit was produced in the slot it names, and no more units are
// produced and not yet committed than there are threads.
TEST(LmOrderedWorkTest, UnitsAreCommittedInOrderWithAtMostOnePendingPerThread)
{
    for (unsigned int threads : {1u, 2u, 5u})
    {
        for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(40)})
        {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " units");
            std::vector<size_t> slots(threads, ~size_t(0));
            std::vector<size_t> committed;
            std::atomic<int> pending(0);
            std::atomic<int> mostPending(0);
            std::mutex lock;
            auto produce = [&](size_t pUnit, unsigned int pSlot)
            {
                const int now = ++pending;
                for (int most = mostPending; now > most && !mostPending.compare_exchange_weak(most, now);)
                {
                }
                scramble(pUnit);
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_LT(pSlot, threads);
                slots.at(pSlot) = pUnit;
                return true;
            };
            auto commit = [&](size_t pUnit, unsigned int pSlot)
            {
                std::lock_guard<std::mutex> hold(lock);
                EXPECT_EQ(pUnit, slots.at(pSlot));
                committed.push_back(pUnit);
                --pending;
                return true;
            };
            EXPECT_TRUE(LmOrderedWork::run(threads, count, produce, commit));
            std::vector<size_t> expected(count);
            for (size_t unit = 0; unit < count; ++unit)
            {
                expected[unit] = unit;
            }
            EXPECT_EQ(expected, committed);
            EXPECT_LE(mostPending, static_cast<int>(threads));
        }
    }
}

// A unit that fails, to produce or to commit, is the last one committed to; the exception of a production
// reaches the caller after the units before it are committed.
TEST(LmOrderedWorkTest, AFailureStopsTheUnitsAfterIt)
{
    const struct
    {
        const char* name;
        bool produceFails;
        bool throws;
        size_t committed; // units committed, the failing one included when its commit failed
    } cases[] = {{"production fails", true, false, 5},
                 {"commit fails", false, false, 6},
                 {"production throws", true, true, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<size_t> committed;
        auto produce = [&](size_t pUnit, unsigned int)
        {
            scramble(pUnit);
            if (c.produceFails && pUnit == 5)
            {
                if (c.throws)
                {
                    throw std::bad_alloc();
                }
                return false;
            }
            return true;
        };
        auto commit = [&](size_t pUnit, unsigned int)
        {
            committed.push_back(pUnit);
            return c.produceFails || pUnit != 5;
        };
        bool result = true;
        bool thrown = false;
        try
        {
            result = LmOrderedWork::run(4, 30, produce, commit);
        }
        catch (const std::bad_alloc&)
        {
            thrown = true;
        }
        EXPECT_EQ(c.throws, thrown);
        EXPECT_EQ(c.throws, result); // unchanged when run threw
        ASSERT_EQ(c.committed, committed.size());
        for (size_t unit = 0; unit < committed.size(); ++unit)
        {
            EXPECT_EQ(unit, committed[unit]);
        }
    }
}

TEST(LmOrderedWorkTest, ThereIsAtLeastOneThread)
{
    EXPECT_GE(LmOrderedWork::getAvailableThreads(), 1u);
    EXPECT_LE(LmOrderedWork::getAvailableThreads(), std::thread::hardware_concurrency() > 0
                                                        ? std::thread::hardware_concurrency()
                                                        : LmOrderedWork::getAvailableThreads());
}
