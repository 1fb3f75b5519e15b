#include <tests/Lumarith/SlPerfMon/LmTestMonitor.h>

#include <Lumarith/SlCore/LmLinearMemory.h>

#include <GL/glew.h>
#include <cuda_runtime_api.h>

#include <chrono>
#include <thread>

namespace LmTest
{

LmTestMonitor::~LmTestMonitor()
{
    delete _kernelTimerArray;
    cudaFree(_kernelTimerMask);
    if (_overlayTexture != 0)
    {
        glDeleteTextures(1, &_overlayTexture);
    }
}

void LmTestMonitor::setHostDurations(Event pEvent, std::int64_t pNanoseconds)
{
    for (SlPerfMon::LmPerformanceTimer::Event& record : _hostEvents[pEvent])
    {
        record.start = 1000;
        record.stop = 1000 + pNanoseconds;
    }
}

float LmTestMonitor::setDeviceDurations(Event pEvent, int pMilliseconds)
{
    SlPerfMon::LmDevicePerformanceTimer::Event pair = _deviceTimer.createEvent();
    _deviceTimer.startEvent(pair);
    std::this_thread::sleep_for(std::chrono::milliseconds(pMilliseconds));
    _deviceTimer.stopEvent(pair);
    for (SlPerfMon::LmDevicePerformanceTimer::Event& record : _deviceEvents[pEvent])
    {
        record.start = pair.start;
        record.stop = pair.stop;
    }
    return _deviceTimer.getEventDuration(pair);
}

} // namespace LmTest
