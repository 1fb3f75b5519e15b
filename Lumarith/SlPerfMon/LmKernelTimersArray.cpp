#include <Lumarith/SlPerfMon/LmKernelTimersArray.h>

namespace SlPerfMon
{

#if defined(__CUDACC__)
// nvcc compiles this source as relocatable device code, so the host variables that stand for the
// constants, and that the runtime's symbol calls take, are the library's exported names.
__constant__ LmKernelTimersArray k_timersArray;
__constant__ unsigned char* k_timersMask;
#else
LmKernelTimersArray k_timersArray = {};
unsigned char* k_timersMask = nullptr;
#endif

} // namespace SlPerfMon
