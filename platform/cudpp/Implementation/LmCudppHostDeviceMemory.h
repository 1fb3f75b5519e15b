#pragma once
// What the CUDPP stand-in asks of the CUDA runtime it runs on, the host stand-in or the toolkit's:
// whether a device is there, whether arrays are device memory, and the device storage of plans.

#include <cstddef>

namespace LmCudppHost
{

// Whether the runtime has a current device to run on.
bool isDeviceAvailable();

// Whether [pPointer, pPointer + pBytes) is device memory. The toolkit's runtime tells device from
// host memory but not the extent of an allocation, so there only the start is checked.
bool isDeviceRange(const void* pPointer, size_t pBytes);

// Device memory holding a copy of pBytes from pRecord; null when the runtime cannot provide it.
void* storeOnDevice(const void* pRecord, size_t pBytes);
// Releases what storeOnDevice gave, unless a device reset took it already.
void releaseFromDevice(void* pStorage, size_t pBytes);

} // namespace LmCudppHost
