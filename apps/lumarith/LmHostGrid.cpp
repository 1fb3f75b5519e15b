#include "LmHostGrid.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace LmApp
{

unsigned int LmHostGrid::threadCount(unsigned int pThreads)
{
    if (pThreads != 0)
        return pThreads;
    return std::max(1u, std::thread::hardware_concurrency());
}

void LmHostGrid::launch(unsigned int pBlocks, unsigned int pThreads,
                        const std::function<void(unsigned int, unsigned int)>& pBody)
{
    const unsigned int threads = std::min(threadCount(pThreads), std::max(pBlocks, 1u));
    std::atomic<unsigned int> next(0);
    auto work = [&](unsigned int pThread)
    {
        for (unsigned int block; (block = next.fetch_add(1, std::memory_order_relaxed)) < pBlocks;)
            pBody(block, pThread);
    };
    std::vector<std::thread> helpers;
    for (unsigned int thread = 1; thread < threads; ++thread)
        helpers.emplace_back(work, thread);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace LmApp
