// Events of the runtime. Work is done when its host call returns, so the time between two events
// is wall-clock time; an event counts as complete once the host synchronised with it, so that
// reading a time too early fails as it may on a GPU.

#include "Implementation/LmCudaHostDeviceList.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostEvent.h"

#include <cuda_runtime_api.h>

#include <algorithm>
#include <mutex>
#include <set>

using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

// The live events and the order of their records, behind one lock.
struct EventState
{
    std::mutex mutex;
    std::set<cudaEvent_t> live;
    unsigned long long lastRecord = 0;
    // Every record up to this one is complete.
    unsigned long long completed = 0;
    // A query does not complete a record; only a synchronisation does.
    bool keepPending = false;
};

EventState& state()
{
    static EventState* events = new EventState;
    return *events;
}

bool isLive(const EventState& pState, cudaEvent_t pEvent)
{
    return pEvent != nullptr && pState.live.count(pEvent) != 0;
}

// Synchronising with an event completes it and every record before it on the one stream.
cudaError_t synchronizeWith(const char* pFunction, cudaEvent_t pEvent)
{
    if (cudaError_t failure = scheduledFailure(pFunction))
    {
        return record(failure);
    }
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    if (!isLive(events, pEvent))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (pEvent->recorded)
    {
        events.completed = std::max(events.completed, pEvent->sequence);
    }
    return cudaSuccess;
}

} // namespace

namespace LmCudaHost
{

void keepEventsPendingUntilSynchronized(bool pKeep)
{
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    events.keepPending = pKeep;
}

void completeAllEvents()
{
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    events.completed = events.lastRecord;
}

void releaseAllEvents()
{
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    for (cudaEvent_t event : events.live)
    {
        delete event;
    }
    events.live.clear();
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
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    *event = new LmCudaHostEvent;
    events.live.insert(*event);
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream)
{
    if (cudaError_t failure = scheduledFailure("cudaEventRecord"))
    {
        return record(failure);
    }
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    if (!isLive(events, event) || stream != nullptr)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    event->recorded = true;
    event->sequence = ++events.lastRecord;
    event->time = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event)
{
    {
        EventState& events = state();
        std::lock_guard<std::mutex> lock(events.mutex);
        if (events.keepPending && isLive(events, event) && event->recorded &&
            event->sequence > events.completed)
        {
            return cudaErrorNotReady;
        }
    }
    // The host has finished the work before the event, so a query finds it complete.
    return synchronizeWith("cudaEventQuery", event);
}

cudaError_t cudaEventSynchronize(cudaEvent_t event)
{
    return synchronizeWith("cudaEventSynchronize", event);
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
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    if (!isLive(events, start) || !isLive(events, end) || !start->recorded || !end->recorded)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (std::max(start->sequence, end->sequence) > events.completed)
    {
        return record(cudaErrorNotReady);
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
    EventState& events = state();
    std::lock_guard<std::mutex> lock(events.mutex);
    if (!isLive(events, event))
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    events.live.erase(event);
    delete event;
    return cudaSuccess;
}
