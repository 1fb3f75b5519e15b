#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace SlVoxelizer
{

namespace
{
// The state the workers and the committing thread share, under one lock.
struct Shared
{
    std::mutex lock;
    std::condition_variable produced;  // a unit is produced, or a worker gave up
    std::condition_variable committed; // a slot is free again, or the work stops
    size_t next = 0;                   // the next unit to produce
    size_t done = 0;                   // units committed
    std::vector<char> ready;           // per slot: its unit is produced
    bool failed = false;               // a unit could not be produced: nothing after it is committed
    size_t failedUnit = 0;
    std::exception_ptr failure; // what the production of the failed unit threw, if anything
    bool stop = false;
};
} // namespace

unsigned int LmOrderedWork::getAvailableThreads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    {
        return static_cast<unsigned int>(CPU_COUNT(&set));
    }
    const unsigned int threads = std::thread::hardware_concurrency();
    return threads != 0 ? threads : 1;
}

bool LmOrderedWork::run(unsigned int pThreads, size_t pCount, const Produce& pProduce, const Commit& pCommit)
{
    // No more threads than units; slots stay below pThreads.
    const unsigned int threads =
        static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(pThreads, pCount)));
    Shared shared;
    shared.ready.assign(threads, 0);

    auto work = [&]()
    {
        for (;;)
        {
            size_t unit;
            {
                std::unique_lock<std::mutex> hold(shared.lock);
                // A unit's slot is free once the unit `threads` before it is committed.
                shared.committed.wait(
                    hold, [&]
                    { return shared.stop || shared.next >= pCount || shared.next < shared.done + threads; });
                if (shared.stop || shared.next >= pCount)
                {
                    return;
                }
                unit = shared.next++;
            }
            const unsigned int slot = static_cast<unsigned int>(unit % threads);
            bool made = false;
            std::exception_ptr failure;
            try
            {
                made = pProduce(unit, slot);
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(shared.lock);
            if (made)
            {
                shared.ready[slot] = 1;
            }
            else if (!shared.failed || unit < shared.failedUnit)
            {
                shared.failed = true;
                shared.failedUnit = unit;
                shared.failure = failure;
            }
            shared.produced.notify_all();
        }
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned int t = 0; t < threads; ++t)
    {
        // The units of slots without a worker of their own go to the workers there are.
        try
        {
            workers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    if (workers.empty())
    {
        // No thread could be started: the calling thread does the work of one.
        for (size_t unit = 0; unit < pCount; ++unit)
        {
            if (!pProduce(unit, 0) || !pCommit(unit, 0))
            {
                return false;
            }
        }
        return true;
    }

    bool ok = true;
    // A unit that throws (no memory) stops the workers before the exception goes on.
    std::exception_ptr thrown;
    for (size_t unit = 0; unit < pCount && ok; ++unit)
    {
        const unsigned int slot = static_cast<unsigned int>(unit % threads);
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            shared.produced.wait(
                hold,
                [&] { return shared.ready[slot] != 0 || (shared.failed && shared.failedUnit == unit); });
            if (shared.ready[slot] == 0)
            {
                // Thrown where the one-thread pass would have thrown it.
                thrown = shared.failure;
                ok = false;
                break;
            }
        }
        try
        {
            ok = pCommit(unit, slot);
        }
        catch (...)
        {
            thrown = std::current_exception();
            ok = false;
        }
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.ready[slot] = 0;
        ++shared.done;
        shared.committed.notify_all();
    }

    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stop = true;
        shared.committed.notify_all();
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    if (thrown)
    {
        std::rethrow_exception(thrown);
    }
    return ok;
}

} // namespace SlVoxelizer
