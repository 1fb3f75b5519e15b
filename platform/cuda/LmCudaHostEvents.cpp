// Events of the runtime. Work is done when its host call returns, so an event is complete as
// soon as it is recorded and the time between two events is wall-clock time.

#include "LmCudaHostDeviceList.h"
#include "LmCudaHostErrors.h"
#include "LmCudaHostEvent.h"

#include <cuda_runtime_api.h>

#include <set>

using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

std::set<cudaEvent_t>& liveEvents()
{
    static std::set<cudaEvent_t>* events = new std::set<cudaEvent_t>;
    return *events;
}

bool isLive(cudaEvent_t pEvent)
{
    return pEvent != nullptr && liveEvents().count(pEvent) != 0;
}

} // namespace

namespace LmCudaHost
{

void releaseAllEvents()
{
    for (cudaEvent_t event : liveEvents())
    {
        delete event;
    }
    liveEvents().clear();
}

} // namespace LmCudaHost

cudaError_t cudaEventCreate(cudaEvent_t* event)
{
    if (cudaError_t failure = scheduledFailure("cudaEventCreate"))
    {
        return record(failure);
    }
    if (event == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    if (cudaError_t missing = LmCudaHost::LmCudaHostDeviceList::get().requireDevice())
    {
        return record(missing);
    }
    *event = new LmCudaHostEvent;
    liveEvents().insert(*event);
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream)
{
    if (cudaError_t failure = scheduledFailure("cudaEventRecord"))
    {
        return record(failure);
    }
    if (!isLive(event) || stream != nullptr)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    event->recorded = true;
    event->time = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event)
{
    if (cudaError_t failure = scheduledFailure("cudaEventQuery"))
    {
        return record(failure);
    }
    return record(isLive(event) ? cudaSuccess : cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event)
{
    if (cudaError_t failure = scheduledFailure("cudaEventSynchronize"))
    {
        return record(failure);
    }
    return record(isLive(event) ? cudaSuccess : cudaErrorInvalidResourceHandle);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end)
{
    if (cudaError_t failure = scheduledFailure("cudaEventElapsedTime"))
    {
        return record(failure);
    }
    if (ms == nullptr)
    {
        return record(cudaErrorInvalidValue);
    }
    if (!isLive(start) || !isLive(end) || !start->recorded || !end->recorded)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    *ms = std::chrono::duration<float, std::milli>(end->time - start->time).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event)
{
    if (cudaError_t failure = scheduledFailure("cudaEventDestroy"))
    {
        return record(failure);
    }
    if (!isLive(event))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    liveEvents().erase(event);
    delete event;
    return cudaSuccess;
}
