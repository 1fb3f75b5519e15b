#pragma once
// Timing of the work on the GPU's default stream with pairs of CUDA events. The timer keeps no
// data: its Event records belong to the caller and are meant to be created once and reused.

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>

namespace SlPerfMon
{

class LUMARITH_EXPORT LmDevicePerformanceTimer
{
public:
    static constexpr unsigned int cNbKernelTimers = 8;

    // One measurement. Its events live as long as the CUDA context: nothing destroys them.
    struct Event
    {
        cudaEvent_t start;
        cudaEvent_t stop;
        // Clock counters that instrumented kernels may fill for this measurement; zero when unused.
        unsigned long long kernelTimers[cNbKernelTimers];
    };

    LmDevicePerformanceTimer() = default;
    LmDevicePerformanceTimer(const LmDevicePerformanceTimer&) = default;
    LmDevicePerformanceTimer& operator=(const LmDevicePerformanceTimer&) = default;
    virtual ~LmDevicePerformanceTimer() = default;

    // Creates both events and waits for the device; a CUDA error here ends the process (status 1).
    Event createEvent();
    void startEvent(Event& pEvent) const;
    void stopEvent(Event& pEvent) const;

    // Milliseconds between the recorded events. Nothing waits here: the caller synchronises the
    // device first. A query CUDA refuses (an event never recorded) gives 0.
    float getEventDuration(const Event& pEvent) const;
    float getStartToStartTime(const Event& pFirst, const Event& pSecond) const;
};

} // namespace SlPerfMon
