#include <Lumarith/SlPerfMon/LmKernelTimersArray.h>

namespace SlPerfMon
{

LmKernelTimersArray k_timersArray = {};
unsigned char* k_timersMask = nullptr;

} // namespace SlPerfMon
