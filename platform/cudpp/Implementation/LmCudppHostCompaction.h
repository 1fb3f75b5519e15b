#pragma once
// Stream compaction of 32-bit values in host memory: the CUDPP stand-in's compaction when Thrust's
// device system runs on the host.

#include <cstddef>

namespace LmCudppHost
{

// Copies the elements of pInput[0, pCount) whose flag in pFlags[0, pCount) is non-zero, in input
// order, to pOutput and returns how many there are; nothing else of pOutput is written. pOutput
// overlaps neither input; the inputs may overlap each other.
size_t compact(const unsigned int* pInput, const unsigned int* pFlags, size_t pCount, unsigned int* pOutput);

} // namespace LmCudppHost
