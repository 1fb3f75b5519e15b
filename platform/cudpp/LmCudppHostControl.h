#pragma once
// Control of the host stand-in of CUDPP for tests: calls made to fail on purpose and a view of
// the live library instances and plans. None of these names exist in CUDPP.

#include <LmCudppHostExport.h>
#include <cudpp.h>

#include <cstddef>
#include <string>

namespace LmCudppHost
{

// Makes the pNth next call (1: the very next) of the function named pFunction, for example
// "cudppPlan", return pResult without doing anything else.
LMCUDPPHOST_EXPORT void failCall(const std::string& pFunction, unsigned int pNth, CUDPPResult pResult);
LMCUDPPHOST_EXPORT void clearFailedCalls();

// Number of calls of pFunction since the last resetCallCounts, failed ones included.
LMCUDPPHOST_EXPORT unsigned int callCount(const std::string& pFunction);
LMCUDPPHOST_EXPORT void resetCallCounts();

LMCUDPPHOST_EXPORT size_t liveLibraryCount();
LMCUDPPHOST_EXPORT size_t livePlanCount();

// The configuration and element count of a live plan; false for an unknown handle.
LMCUDPPHOST_EXPORT bool planInfo(CUDPPHandle pPlan, CUDPPConfiguration* pConfiguration, size_t* pNumElements);

} // namespace LmCudppHost
