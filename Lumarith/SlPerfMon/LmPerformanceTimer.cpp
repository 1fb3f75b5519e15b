#include <Lumarith/SlPerfMon/LmPerformanceTimer.h>

#include <time.h>

namespace SlPerfMon
{

namespace
{

// CLOCK_MONOTONIC counts nanoseconds.
std::int64_t counterFrequency()
{
    return 1000000000;
}

} // namespace

LmPerformanceTimer::Event LmPerformanceTimer::createEvent()
{
    Event event;
    getHighResolutionTime(&event.start);
    getHighResolutionTime(&event.stop);
    return event;
}

void LmPerformanceTimer::startEvent(Event& pEvent) const
{
    getHighResolutionTime(&pEvent.start);
}

void LmPerformanceTimer::stopEvent(Event& pEvent) const
{
    getHighResolutionTime(&pEvent.stop);
}

float LmPerformanceTimer::getEventDuration(const Event& pEvent) const
{
    return convertTimeDifferenceToSec(&pEvent.stop, &pEvent.start) * 1000.0f;
}

float LmPerformanceTimer::getStartToStartTime(const Event& pFirst, const Event& pSecond) const
{
    return convertTimeDifferenceToSec(&pSecond.start, &pFirst.start) * 1000.0f;
}

void LmPerformanceTimer::getHighResolutionTime(std::int64_t* pTime) const
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *pTime = std::int64_t(now.tv_sec) * counterFrequency() + std::int64_t(now.tv_nsec);
}

float LmPerformanceTimer::convertTimeDifferenceToSec(const std::int64_t* pLater,
                                                     const std::int64_t* pEarlier) const
{
    // Wrapping subtraction: records filled by hand must not make the difference undefined.
    const std::int64_t difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(*pLater) -
                                                              static_cast<std::uint64_t>(*pEarlier));
    return static_cast<float>(difference) / static_cast<float>(counterFrequency());
}

} // namespace SlPerfMon
