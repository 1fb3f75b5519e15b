#pragma once
// Choice of the fastest CUDA device by its peak throughput: multiprocessors x cores per
// multiprocessor x clock rate, preferring the newest architecture.

#include <Lumarith/LumarithExport.h>

namespace SlPerfMon
{

// Ordinal of the device with the greatest throughput among those whose compute mode allows use.
// When the newest major compute capability is 3 or more, only devices of that major version
// compete. Ends the process (status 1) when the device count fails, when there is no device,
// or when every device is prohibited. The current device is left as it is.
LUMARITH_EXPORT int gpuGetMaxGflopsDeviceId();

// CUDA cores per multiprocessor of a compute capability; an unknown one is reported on the
// standard output and counted as 128.
LUMARITH_EXPORT int coresPerMultiprocessor(int pMajor, int pMinor);

} // namespace SlPerfMon
