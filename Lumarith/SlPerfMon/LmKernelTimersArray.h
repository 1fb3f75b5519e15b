#pragma once
// The performance monitor's device constants, through which instrumented kernels reach the
// per-pixel kernel timer array and byte mask; nothing in the library reads or writes them.
// - Against the CUDA toolkit they are __constant__ variables of the library's device module,
//   registered with the runtime when the library is loaded. Host code reaches them through the
//   runtime's symbol calls on these names (cudaMemcpyToSymbol, cudaMemcpyFromSymbol,
//   cudaGetSymbolAddress, cudaGetSymbolSize); device code compiled as relocatable device code sees
//   the constants themselves.
// - Under the host emulation of the runtime, kernels are host code of the application, so the
//   constants are ordinary exported variables of the library.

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

#if defined(__CUDACC__) && defined(__CUDACC_RDC__)
LUMARITH_EXPORT extern __constant__ LmKernelTimersArray k_timersArray;
LUMARITH_EXPORT extern __constant__ unsigned char* k_timersMask;
#else
LUMARITH_EXPORT extern LmKernelTimersArray k_timersArray;
LUMARITH_EXPORT extern unsigned char* k_timersMask;
#endif

} // namespace SlPerfMon
