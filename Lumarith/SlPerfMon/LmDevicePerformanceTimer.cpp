#include <Lumarith/SlPerfMon/LmDevicePerformanceTimer.h>

#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>

namespace SlPerfMon
{

namespace
{

const char* const cCreateEventName = "LmDevicePerformanceTimer::createEvent";

float elapsedTime(cudaEvent_t pFrom, cudaEvent_t pTo)
{
    float milliseconds = 0.0f;
    cudaEventElapsedTime(&milliseconds, pFrom, pTo);
    return milliseconds;
}

} // namespace

LmDevicePerformanceTimer::Event LmDevicePerformanceTimer::createEvent()
{
    Event event{};
    // A failed creation leaves its error pending, which the check below reports.
    cudaEventCreate(&event.start);
    cudaEventCreate(&event.stop);

    cudaDeviceSynchronize();
    cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess)
    {
        std::fprintf(stderr, "\nCuda error : %s \n\t- file : '%s' \n\t- line %i : %s", cCreateEventName,
                     __FILE__, __LINE__, cudaGetErrorString(error));
        std::fflush(stderr);
        std::exit(1);
    }
    error = cudaDeviceSynchronize();
    if (error != cudaSuccess)
    {
        std::fprintf(stderr, "Cuda error : %s in file '%s' in line %i : %s.\n", cCreateEventName, __FILE__,
                     __LINE__, cudaGetErrorString(error));
        std::fflush(stderr);
        std::exit(1);
    }
    // The kernel timer slots were zeroed with the record.
    return event;
}

void LmDevicePerformanceTimer::startEvent(Event& pEvent) const
{
    cudaEventRecord(pEvent.start, 0);
}

void LmDevicePerformanceTimer::stopEvent(Event& pEvent) const
{
    cudaEventRecord(pEvent.stop, 0);
}

float LmDevicePerformanceTimer::getEventDuration(const Event& pEvent) const
{
    return elapsedTime(pEvent.start, pEvent.stop);
}

float LmDevicePerformanceTimer::getStartToStartTime(const Event& pFirst, const Event& pSecond) const
{
    return elapsedTime(pFirst.start, pSecond.start);
}

} // namespace SlPerfMon
