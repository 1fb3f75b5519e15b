#pragma once
// Checks of device pointers shared by the calls that read or write device memory.

#include <driver_types.h>

#include <cstddef>

namespace LmCudaHost
{

// cudaSuccess when [pPointer, pPointer + pBytes) lies in one live allocation;
// cudaErrorInvalidValue when it runs past the end; cudaErrorInvalidDevicePointer when unknown.
cudaError_t checkDeviceRange(const void* pPointer, size_t pBytes);

} // namespace LmCudaHost
