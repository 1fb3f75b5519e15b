#include "Implementation/LmCudppHostCompaction.h"

namespace LmCudppHost
{

size_t compact(const unsigned int* pInput, const unsigned int* pFlags, size_t pCount, unsigned int* pOutput)
{
    // Nothing behind the last flagged element is copied.
    size_t end = pCount;
    while (end > 0 && pFlags[end - 1] == 0)
    {
        --end;
    }
    // Every element is stored at the next free place without a branch on its flag, and only a flagged
    // one keeps its place. An element not kept is overwritten by the next flagged one, which exists
    // before end, so no place past the copied ones is written.
    size_t written = 0;
    for (size_t i = 0; i < end; ++i)
    {
        pOutput[written] = pInput[i];
        written += pFlags[i] != 0 ? 1 : 0;
    }
    return written;
}

} // namespace LmCudppHost
