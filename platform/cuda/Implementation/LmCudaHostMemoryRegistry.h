#pragma once
// The ranges of host memory that the emulated device owns: what cudaMalloc gave and what the
// control interface adopted. Device pointers are checked against it, so foreign pointers fail.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace LmCudaHost
{

class LmCudaHostMemoryRegistry
{
public:
    enum class Lookup
    {
        eInside,  // the whole range lies in one live allocation
        eOverrun, // it starts in one but runs past its end
        eUnknown  // it starts in no live allocation
    };

    static LmCudaHostMemoryRegistry& get();

    // Null when the host cannot provide the memory.
    void* allocate(size_t pBytes);
    // False when pPointer is not the start of a live allocation made by allocate.
    bool release(void* pPointer);

    bool adopt(void* pPointer, size_t pBytes);
    bool forget(void* pPointer);

    Lookup find(const void* pPointer, size_t pBytes) const;
    size_t liveCount() const;
    void releaseAll();

private:
    struct Range
    {
        size_t bytes;
        bool owned;
    };

    std::map<std::uintptr_t, Range>::const_iterator containing(std::uintptr_t pAddress) const;

    mutable std::mutex _mutex;
    std::map<std::uintptr_t, Range> _ranges; // by start address
};

} // namespace LmCudaHost
