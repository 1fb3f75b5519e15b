#pragma once
// Radix sort of 32-bit unsigned keys in host memory: the CUDPP stand-in's sort when Thrust's device
// system runs on the host. A sort plan owns one, which keeps its scratch memory from one sort to the
// next as a plan keeps its temporary storage on a device.

#include <cstddef>
#include <memory>
#include <mutex>

namespace LmCudppHost
{

class LmCudppHostRadixSort
{
public:
    // Sorts pKeys[0, pCount) ascending in place by all their bits, stably, and moves pValues[0, pCount)
    // with them unless pValues is null. False, with both arrays untouched, when the scratch memory
    // (about as much again as the arrays) cannot be had. Sorts from several threads take turns.
    bool sort(unsigned int* pKeys, unsigned int* pValues, size_t pCount);

private:
    struct AlignedDelete
    {
        void operator()(unsigned char* pStorage) const;
        size_t alignment;
    };

    // At least pBytes of scratch, aligned to a cache line at least; null when it cannot be had.
    unsigned char* scratch(size_t pBytes);

    std::mutex _mutex;
    std::unique_ptr<unsigned char[], AlignedDelete> _scratch;
    size_t _scratchBytes = 0;
};

} // namespace LmCudppHost
