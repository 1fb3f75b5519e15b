#pragma once
// Wall-clock timing on the host with the monotonic high-resolution counter. The timer keeps no
// data: it reads the counter into Event records that the caller owns and reuses.

#include <Lumarith/LumarithExport.h>

#include <cstdint>

namespace SlPerfMon
{

class LUMARITH_EXPORT LmPerformanceTimer
{
public:
    // One measurement: counter values at its start and stop points.
    struct Event
    {
        std::int64_t start;
        std::int64_t stop;
    };

    LmPerformanceTimer() = default;
    LmPerformanceTimer(const LmPerformanceTimer&) = default;
    LmPerformanceTimer& operator=(const LmPerformanceTimer&) = default;
    virtual ~LmPerformanceTimer() = default;

    // A record whose start and stop are two readings taken in a row.
    Event createEvent();
    void startEvent(Event& pEvent) const;
    void stopEvent(Event& pEvent) const;

    // Milliseconds from start to stop.
    float getEventDuration(const Event& pEvent) const;
    // Milliseconds from the start of pFirst to the start of pSecond; negative when pSecond started first.
    float getStartToStartTime(const Event& pFirst, const Event& pSecond) const;

protected:
    void getHighResolutionTime(std::int64_t* pTime) const;
    // Seconds between two counter values: the difference is taken in 64-bit integers, so that
    // large counter values keep their precision, and only then converted to float.
    float convertTimeDifferenceToSec(const std::int64_t* pLater, const std::int64_t* pEarlier) const;
};

} // namespace SlPerfMon
