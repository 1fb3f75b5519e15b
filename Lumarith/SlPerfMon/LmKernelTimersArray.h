#pragma once
// The performance monitor's device constants, through which instrumented kernels reach the
// per-pixel kernel timer array and byte mask. Under the host emulation of the runtime, kernels are
// host code of the application, so the constants are ordinary exported variables of the library;
// nothing in the library reads or writes them.

#include <Lumarith/LumarithExport.h>

namespace SlPerfMon
{

// A kernel's view of the kernel timer array: the fields of the array's header, in its order.
struct LmKernelTimersArray
{
    unsigned long long* pointer;
    unsigned int resolution[3];
    unsigned long long pitch;
    unsigned int options;
};

static_assert(sizeof(LmKernelTimersArray) == 40, "kernels index the constant by this layout");

LUMARITH_EXPORT extern LmKernelTimersArray k_timersArray;
LUMARITH_EXPORT extern unsigned char* k_timersMask;

} // namespace SlPerfMon
