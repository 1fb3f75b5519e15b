#pragma once
// The error state of the runtime and the failures scheduled by the control interface; every
// runtime call enters and leaves through these two functions. The pending error is kept per host
// thread; a sticky error (a fault of device code) is the device's and every thread sees it.

#include <driver_types.h>

namespace LmCudaHost
{

// cudaSuccess, or what this call of pFunction must return instead of running: the sticky error
// of a faulted device, or the error of a scheduled failure (which, when sticky, faults the device).
cudaError_t scheduledFailure(const char* pFunction);

// Keeps a failure as the calling thread's pending error and returns pError unchanged.
// cudaErrorNotReady is a state, not a failure, and is not kept.
cudaError_t record(cudaError_t pError);

// What a fault of device code does, for host code that runs as a kernel: the device turns sticky
// with pFault (one of the sticky codes) and the calling thread's pending error is pFault.
void faultDevice(cudaError_t pFault);

// Clears the sticky error and the calling thread's pending error, as a device reset does.
void clearPendingError();

} // namespace LmCudaHost
