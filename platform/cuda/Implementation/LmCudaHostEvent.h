#pragma once
// A CUDA event of the host emulation: the moment it was last recorded, on the monotonic clock,
// and its place in the order of records on the one stream.

#include <chrono>

struct LmCudaHostEvent
{
    bool recorded = false;
    unsigned long long sequence = 0;
    std::chrono::steady_clock::time_point time;
};

namespace LmCudaHost
{

// Host work is done when its call returns, but the runtime knows an event as complete only once
// the host synchronised with it: the device, the event, or an event recorded after it.
void completeAllEvents();
// Destroys every live event, as a device reset does.
void releaseAllEvents();

} // namespace LmCudaHost
