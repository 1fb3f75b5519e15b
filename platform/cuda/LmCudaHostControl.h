#pragma once
// Control of the host emulation of the CUDA runtime, for tests and applications: the list of
// emulated devices, calls made to fail on purpose, and the registry of device memory.
// None of these names exist in the CUDA runtime; code meant for a GPU build must not need them.

#include <LmCudaHostExport.h>
#include <driver_types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace LmCudaHost
{

// One emulated device. The defaults describe the host emulation device that the runtime lists
// when nothing else was set:
// - name "Lumarith host emulation device (CPU)";
// - compute capability 2.0, the lowest the engine accepts, since host kernels run C++ code that
//   needs nothing of later generations;
// - warp size 32, the width kernels are written for;
// - one multiprocessor per hardware thread of the host (std::thread::hardware_concurrency,
//   at least 1);
// - clock rate: the host's maximum CPU frequency in kHz from
//   /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq, or 1000000 (1 GHz) when the system
//   does not say;
// - compute mode cudaComputeModeDefault; total global memory: the host's physical memory.
struct DeviceDescription
{
    std::string name;
    int major = 2;
    int minor = 0;
    int warpSize = 32;
    int multiProcessorCount = 1;
    int clockRate = 1000000; // kHz
    cudaComputeMode computeMode = cudaComputeModeDefault;
    size_t totalGlobalMem = size_t(1) << 30;
};

// The host emulation device described above, with the values measured on this machine.
LMCUDAHOST_EXPORT DeviceDescription defaultDevice();

// Replaces the emulated device list (an empty list emulates a machine without a CUDA device)
// and makes device 0 current.
LMCUDAHOST_EXPORT void setDevices(const std::vector<DeviceDescription>& pDevices);
LMCUDAHOST_EXPORT void restoreDefaultDevices();

// Makes the pNth next call (1: the very next) of the runtime function named pFunction, for example
// "cudaMalloc", return pError without doing anything else, as a failing call does.
// Several failures may be scheduled for the same function. A fault of device code
// (cudaErrorLaunchFailure to cudaErrorAssert in driver_types.h) is sticky, as on a GPU: from that call
// on, every call that needs the device returns it, on every thread, until cudaDeviceReset.
LMCUDAHOST_EXPORT void failCall(const std::string& pFunction, unsigned int pNth, cudaError_t pError);
// Drops every failure scheduled and not yet reached.
LMCUDAHOST_EXPORT void clearFailedCalls();

// Whether [pPointer, pPointer + pBytes) lies inside one live allocation of device memory.
LMCUDAHOST_EXPORT bool isDevicePointer(const void* pPointer, size_t pBytes);
// Number of live cudaMalloc allocations and adopted ranges, to find leaks in tests.
LMCUDAHOST_EXPORT size_t liveAllocationCount();

// With pKeep set, recorded events stay pending until the host synchronises with them
// (cudaDeviceSynchronize, cudaEventSynchronize of them or of an event recorded after them), as on a
// device still busy with the work before them: cudaEventQuery answers cudaErrorNotReady and
// cudaEventElapsedTime has no time for them until then. Off (the default), a query finds the
// host's finished work complete.
LMCUDAHOST_EXPORT void keepEventsPendingUntilSynchronized(bool pKeep);

// Registrations that cudaGraphicsUnregisterResource released while they were still mapped. The
// runtime promises the graphics API CUDA's work only through cudaGraphicsUnmapResources, never
// through unregistering, so such a mapping is released without writing anything back to GL;
// this count lets tests check the order of the calls.
LMCUDAHOST_EXPORT size_t unregisteredWhileMappedCount();

// The byte that fills the memory of a write-discard graphics mapping in place of the GL data, so
// host code that reads what it may only write reads a value a test can recognise.
constexpr unsigned char cWriteDiscardFill = 0xCD;

// Adopts host memory that another allocator gave (for example a std::vector) as device memory, so the runtime
// and CUDPP accept pointers into it. The memory stays owned by its allocator: cudaFree refuses it;
// releaseHostMemory forgets it again.
LMCUDAHOST_EXPORT cudaError_t adoptHostMemory(void* pPointer, size_t pBytes);
LMCUDAHOST_EXPORT cudaError_t releaseHostMemory(void* pPointer);

} // namespace LmCudaHost
