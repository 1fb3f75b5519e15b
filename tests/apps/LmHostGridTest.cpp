// The host grid that runs the render kernel: every block once, on a thread of the launch, launch after
// launch on the threads it keeps, and launches that meet.

#include <apps/lumarith/render/LmHostGrid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using LmApp::LmHostGrid;

// Runs a launch and checks that each block ran once, on a thread index below the launch's thread count.
void expectEveryBlockOnce(unsigned int pBlocks, unsigned int pThreads)
{
    std::vector<std::atomic<int>> runs(pBlocks);
    std::atomic<unsigned int> badThread(0);
    const unsigned int threads = LmHostGrid::threadCount(pThreads);
    LmHostGrid::launch(pBlocks, pThreads,
                       [&](unsigned int pBlock, unsigned int pThread)
                       {
                           runs[pBlock].fetch_add(1);
                           if (pThread >= threads)
                               badThread.fetch_add(1);
                       });
    for (unsigned int block = 0; block < pBlocks; ++block)
        ASSERT_EQ(runs[block].load(), 1)
            << "block " << block << " of " << pBlocks << ", " << pThreads << " threads";
    EXPECT_EQ(badThread.load(), 0u);
}

TEST(LmHostGridTest, EveryBlockRunsOnceLaunchAfterLaunch)
{
    // Thread counts that grow, shrink and exceed the blocks, so kept threads sit some launches out.
    const unsigned int cases[][2] = {{1000, 4}, {1000, 1}, {3, 8}, {0, 6}, {1024, 16}, {7, 2}, {500, 0}};
    for (int round = 0; round < 20; ++round)
        for (const auto& c : cases)
            expectEveryBlockOnce(c[0], c[1]);
}

TEST(LmHostGridTest, NoBlockRunsAfterItsLaunchReturnsAndAThreadIndexRunsOneBlockAtATime)
{
    // Short launches one after the other, as frames are: the workers that wake late find the blocks taken,
    // and the scratch memory of a thread index is never shared by two blocks at once.
    const unsigned int threads = 8;
    std::vector<std::atomic<int>> busy(threads);
    std::atomic<unsigned int> shared(0), late(0);
    for (int round = 0; round < 300; ++round)
    {
        std::atomic<bool> returned(false);
        LmHostGrid::launch(round % 3 == 0 ? 64 : 9, threads,
                           [&](unsigned int, unsigned int pThread)
                           {
                               if (busy[pThread].exchange(1) != 0)
                                   shared.fetch_add(1);
                               if (returned.load())
                                   late.fetch_add(1);
                               busy[pThread].store(0);
                           });
        returned.store(true);
    }
    EXPECT_EQ(shared.load(), 0u);
    EXPECT_EQ(late.load(), 0u);
}

TEST(LmHostGridTest, LaunchesFromSeveralThreadsAndFromInsideABlockComplete)
{
    std::vector<std::thread> launchers;
    for (unsigned int t = 0; t < 4; ++t)
        launchers.emplace_back(
            [t]()
            {
                for (int round = 0; round < 30; ++round)
                    expectEveryBlockOnce(200 + t, 3 + t);
            });
    for (std::thread& launcher : launchers)
        launcher.join();

    std::atomic<unsigned int> inner(0);
    LmHostGrid::launch(8, 4,
                       [&](unsigned int, unsigned int) {
                           LmHostGrid::launch(5, 4, [&](unsigned int, unsigned int) { inner.fetch_add(1); });
                       });
    EXPECT_EQ(inner.load(), 40u);
}

} // namespace
