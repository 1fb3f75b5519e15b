#include <apps/lumarith/render/LmHostGrid.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace LmApp
{
namespace
{

// Set on a thread while it runs blocks: a launch from inside a block runs on that thread alone.
thread_local bool tInsideLaunch = false;

// Host threads kept from one launch to the next: starting and joining fourteen threads takes milliseconds on
// a busy machine, as long as a whole frame's share of one thread. Launches from several host threads take
// turns. The pool is never destroyed, as its threads may still wait when the process ends; a forked child
// starts a pool of its own.
class LmWorkerPool
{
public:
    static LmWorkerPool& get()
    {
        static std::mutex creation;
        static LmWorkerPool* pool = nullptr;
        std::lock_guard<std::mutex> lock(creation);
        if (pool == nullptr || pool->_process != getpid())
            pool = new LmWorkerPool();
        return *pool;
    }

    // Runs pWork(0) here and pWork(1) to pWork(pThreads - 1) on workers, and returns when all have returned.
    void run(unsigned int pThreads, const std::function<void(unsigned int)>& pWork)
    {
        std::lock_guard<std::mutex> turn(_launch);
        {
            std::lock_guard<std::mutex> lock(_state);
            while (_workers < pThreads - 1)
            {
                ++_workers;
                std::thread(&LmWorkerPool::serve, this, _workers, _generation).detach();
            }
            _work = &pWork;
            _helpers = pThreads - 1;
            _pending = pThreads - 1;
            ++_generation;
        }
        _wake.notify_all();
        pWork(0);
        std::unique_lock<std::mutex> lock(_state);
        _done.wait(lock, [this]() { return _pending == 0; });
        _work = nullptr;
    }

private:
    LmWorkerPool() : _process(getpid()) {}

    void serve(unsigned int pIndex, unsigned long long pSeen)
    {
        tInsideLaunch = true;
        std::unique_lock<std::mutex> lock(_state);
        for (;;)
        {
            _wake.wait(lock, [&]() { return _generation != pSeen; });
            pSeen = _generation;
            if (pIndex > _helpers)
                continue;
            const std::function<void(unsigned int)>* work = _work;
            lock.unlock();
            (*work)(pIndex);
            lock.lock();
            if (--_pending == 0)
                _done.notify_one();
        }
    }

    const pid_t _process;
    std::mutex _launch;
    std::mutex _state;
    std::condition_variable _wake;
    std::condition_variable _done;
    unsigned int _workers = 0;
    unsigned int _helpers = 0;
    unsigned int _pending = 0;
    unsigned long long _generation = 0;
    const std::function<void(unsigned int)>* _work = nullptr;
};

} // namespace

unsigned int LmHostGrid::threadCount(unsigned int pThreads)
{
    if (pThreads != 0)
        return pThreads;
    return std::max(1u, std::thread::hardware_concurrency());
}

void LmHostGrid::launch(unsigned int pBlocks, unsigned int pThreads,
                        const std::function<void(unsigned int, unsigned int)>& pBody)
{
    const unsigned int threads = tInsideLaunch ? 1u : std::min(threadCount(pThreads), std::max(pBlocks, 1u));
    std::atomic<unsigned int> next(0);
    const std::function<void(unsigned int)> work = [&](unsigned int pThread)
    {
        for (unsigned int block; (block = next.fetch_add(1, std::memory_order_relaxed)) < pBlocks;)
            pBody(block, pThread);
    };
    if (threads == 1)
    {
        const bool outer = tInsideLaunch;
        tInsideLaunch = true;
        work(0);
        tInsideLaunch = outer;
        return;
    }
    tInsideLaunch = true;
    LmWorkerPool::get().run(threads, work);
    tInsideLaunch = false;
}

} // namespace LmApp
