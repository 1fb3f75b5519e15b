#include <apps/lumarith/render/LmHostGrid.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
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

// One launch's blocks, shared by the threads that take part: a worker that wakes after the last block was
// taken finds none left, and may look after the launch has returned, so the state outlives the launch for
// as long as a worker holds it. The body is called only for blocks taken before the last one is done.
struct LmLaunch
{
    const std::function<void(unsigned int, unsigned int)>* body;
    unsigned int blocks;
    unsigned int helpers; // workers 1 to helpers take part
    // Apart on lines of their own: every block takes one, and each thread adds its count to the other once.
    alignas(64) std::atomic<unsigned int> next{0};
    alignas(64) std::atomic<unsigned int> done{0};
};

// Host threads kept from one launch to the next: starting and joining fourteen threads takes milliseconds on
// a busy machine, as long as a whole frame's share of one thread. A launch returns once its blocks are done,
// without waiting for the workers that have not woken yet: waking fourteen sleeping threads takes a few
// tenths of a millisecond, and the last of them mostly finds the blocks taken. Launches from several host
// threads take turns. The pool is never destroyed, as its threads may still wait when the process ends; a
// forked child starts a pool of its own.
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

    // Runs pBody(block, thread) for every block of [0, pBlocks) on this thread (index 0) and on workers 1
    // to pThreads - 1, and returns when every block has returned.
    void run(unsigned int pThreads, unsigned int pBlocks,
             const std::function<void(unsigned int, unsigned int)>& pBody)
    {
        std::lock_guard<std::mutex> turn(_launch);
        const std::shared_ptr<LmLaunch> launch = std::make_shared<LmLaunch>();
        launch->body = &pBody;
        launch->blocks = pBlocks;
        launch->helpers = pThreads - 1;
        {
            std::lock_guard<std::mutex> lock(_state);
            while (_workers < pThreads - 1)
            {
                ++_workers;
                std::thread(&LmWorkerPool::serve, this, _workers, _generation).detach();
            }
            _current = launch;
            ++_generation;
        }
        _wake.notify_all();
        take(*launch, 0);
        std::unique_lock<std::mutex> lock(_state);
        _done.wait(lock, [&]() { return launch->done.load() == pBlocks; });
        _current.reset();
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
            std::shared_ptr<LmLaunch> launch = _current;
            if (launch == nullptr || pIndex > launch->helpers)
                continue;
            lock.unlock();
            take(*launch, pIndex);
            launch.reset();
            lock.lock();
        }
    }

    // Takes blocks of pLaunch until none is left, then counts them done; the thread whose count completes
    // the launch tells it.
    void take(LmLaunch& pLaunch, unsigned int pThread)
    {
        unsigned int finished = 0;
        for (unsigned int block;
             (block = pLaunch.next.fetch_add(1, std::memory_order_relaxed)) < pLaunch.blocks; ++finished)
            (*pLaunch.body)(block, pThread);
        if (finished != 0 &&
            pLaunch.done.fetch_add(finished, std::memory_order_acq_rel) + finished == pLaunch.blocks)
        {
            std::lock_guard<std::mutex> lock(_state);
            _done.notify_all();
        }
    }

    const pid_t _process;
    std::mutex _launch;
    std::mutex _state;
    std::condition_variable _wake;
    std::condition_variable _done;
    unsigned int _workers = 0;
    unsigned long long _generation = 0;
    std::shared_ptr<LmLaunch> _current;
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
    if (threads == 1)
    {
        const bool outer = tInsideLaunch;
        tInsideLaunch = true;
        for (unsigned int block = 0; block < pBlocks; ++block)
            pBody(block, 0);
        tInsideLaunch = outer;
        return;
    }
    tInsideLaunch = true;
    LmWorkerPool::get().run(threads, pBlocks, pBody);
    tInsideLaunch = false;
}

} // namespace LmApp
