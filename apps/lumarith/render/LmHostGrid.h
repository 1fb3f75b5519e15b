#pragma once
// Runs a kernel written for a grid of blocks on host threads: each thread takes the next block until none is
// left. A block's result must depend on its index only, so the output is the same for every thread count.
// The threads are kept for the next launch; launches from several host threads take turns, and a launch from
// inside a block runs on the block's thread.

#include <functional>

namespace LmApp
{

class LmHostGrid
{
public:
    // pBody(block, thread) runs once per block in [0, pBlocks); thread is the index in [0, pThreads) of the
    // host thread that runs it, for per-thread scratch memory. pThreads 0 means all cores.
    static void launch(unsigned int pBlocks, unsigned int pThreads,
                       const std::function<void(unsigned int, unsigned int)>& pBody);

    // The host threads that pThreads (0: all cores) stands for.
    static unsigned int threadCount(unsigned int pThreads);
};

} // namespace LmApp
