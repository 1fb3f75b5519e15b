#pragma once
// The pending-error state of the runtime and the failures scheduled by the control interface;
// every runtime call enters and leaves through these two functions.

#include <driver_types.h>

namespace LmCudaHost
{

// cudaSuccess, or the error a scheduled failure makes this call of pFunction return.
cudaError_t scheduledFailure(const char* pFunction);

// Keeps a failure as the pending error and returns pError unchanged.
cudaError_t record(cudaError_t pError);

// Clears the pending error, as a device reset does.
void clearPendingError();

} // namespace LmCudaHost
