#pragma once
// A CUDA event of the host emulation: the moment it was last recorded, on the monotonic clock.

#include <chrono>

struct LmCudaHostEvent
{
    bool recorded = false;
    std::chrono::steady_clock::time_point time;
};

namespace LmCudaHost
{

// Destroys every live event, as a device reset does.
void releaseAllEvents();

} // namespace LmCudaHost
