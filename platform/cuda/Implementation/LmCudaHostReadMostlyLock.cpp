#include "Implementation/LmCudaHostReadMostlyLock.h"

#include <cstdlib>
#include <thread>

namespace LmCudaHost
{

namespace
{

std::atomic<int> gNextLockIndex{0};
std::atomic<int> gNextSlot{0};

// The reader slot of this thread and how deep it holds each lock shared, so that a nested acquisition
// does not wait for a writer who is waiting for the outer one. Initial-exec: the library is loaded
// with the program, and every fetch reads this.
struct ThreadState
{
    int slot = -1;
    int sharedDepth[LmCudaHostReadMostlyLock::cMaxLocks] = {};
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadState tThread;

} // namespace

LmCudaHostReadMostlyLock::LmCudaHostReadMostlyLock() : _index(gNextLockIndex++)
{
    if (_index >= cMaxLocks)
    {
        std::abort(); // a fixed set of registries uses these locks
    }
}

LmCudaHostReadMostlyLock::Slot& LmCudaHostReadMostlyLock::slotOfThisThread()
{
    if (tThread.slot < 0)
    {
        tThread.slot = gNextSlot++ % cSlots;
    }
    return _slots[tThread.slot];
}

void LmCudaHostReadMostlyLock::lock_shared()
{
    Slot& slot = slotOfThisThread();
    if (tThread.sharedDepth[_index]++ > 0)
    {
        slot.readers.fetch_add(1);
        return;
    }
    for (;;)
    {
        // Sequentially consistent with the writer's flag and count: either the writer sees this
        // reader, or this reader sees the writer and steps back.
        slot.readers.fetch_add(1);
        if (!_writing.load())
        {
            return;
        }
        slot.readers.fetch_sub(1);
        while (_writing.load(std::memory_order_relaxed))
        {
            std::this_thread::yield();
        }
    }
}

void LmCudaHostReadMostlyLock::unlock_shared()
{
    --tThread.sharedDepth[_index];
    slotOfThisThread().readers.fetch_sub(1);
}

void LmCudaHostReadMostlyLock::lock()
{
    _writer.lock();
    _writing.store(true);
    for (Slot& slot : _slots)
    {
        while (slot.readers.load() != 0)
        {
            std::this_thread::yield();
        }
    }
}

void LmCudaHostReadMostlyLock::unlock()
{
    _writing.store(false);
    _writer.unlock();
}

} // namespace LmCudaHost
