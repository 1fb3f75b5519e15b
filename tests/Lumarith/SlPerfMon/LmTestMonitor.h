#pragma once
// A performance monitor of its own for each test, with read and write access to its records, so
// tests can give occurrences known durations and kernel timer values. Its destructor releases the
// device buffers and the texture, which the library's monitor keeps for the life of the process.

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <cstddef>
#include <cstdint>

namespace LmTest
{

class LmTestMonitor : public SlPerfMon::CUDAPerfMon
{
public:
    using Event = ApplicationEvent;

    LmTestMonitor() = default;
    ~LmTestMonitor();

    static const char* eventName(unsigned int pIndex) { return _eventNames[pIndex]; }

    int counter(Event pEvent) const { return _eventCounters[pEvent]; }
    size_t deviceRecordCount(Event pEvent) const { return _deviceEvents[pEvent].size(); }
    size_t hostRecordCount(Event pEvent) const { return _hostEvents[pEvent].size(); }
    SlPerfMon::LmDevicePerformanceTimer::Event& deviceRecord(Event pEvent, size_t pOccurrence)
    {
        return _deviceEvents[pEvent].at(pOccurrence);
    }
    SlPerfMon::LmPerformanceTimer::Event& hostRecord(Event pEvent, size_t pOccurrence)
    {
        return _hostEvents[pEvent].at(pOccurrence);
    }
    unsigned int numElems(Event pEvent, size_t pOccurrence) const
    {
        return _eventNumElems[pEvent].at(pOccurrence);
    }
    int deviceClockRate() const { return _deviceClockRate; }
    unsigned int overlayTexture() const { return _overlayTexture; }
    bool frameStarted() const { return _frameStarted; }

    // Gives every host record of pEvent a duration of pNanoseconds.
    void setHostDurations(Event pEvent, std::int64_t pNanoseconds);
    // Points every GPU record of pEvent at one pair of events recorded pMilliseconds apart (at
    // least), so that all its occurrences have the same known GPU duration, which is returned.
    float setDeviceDurations(Event pEvent, int pMilliseconds);
};

} // namespace LmTest
