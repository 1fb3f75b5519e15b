#pragma once
// A reader-writer lock for state that host kernels read on every fetch from all cores and that
// changes rarely (arrays, texture bindings). Readers count themselves on a cache line of their own,
// so they do not contend with each other; a writer waits until no reader is inside. Shared locking
// may nest on one thread. Use it as a std::shared_mutex (std::shared_lock, std::unique_lock).

#include <atomic>
#include <mutex>

namespace LmCudaHost
{

class LmCudaHostReadMostlyLock
{
public:
    LmCudaHostReadMostlyLock();
    LmCudaHostReadMostlyLock(const LmCudaHostReadMostlyLock&) = delete;
    LmCudaHostReadMostlyLock& operator=(const LmCudaHostReadMostlyLock&) = delete;

    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

    // Locks of this kind a process can have; each keeps a nesting depth per thread.
    static constexpr int cMaxLocks = 16;

private:
    static constexpr int cSlots = 64;
    struct alignas(64) Slot
    {
        std::atomic<int> readers{0};
    };

    Slot& slotOfThisThread();

    Slot _slots[cSlots];
    std::atomic<bool> _writing{false};
    std::mutex _writer;
    int _index;
};

} // namespace LmCudaHost
