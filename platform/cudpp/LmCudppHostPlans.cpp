// Library instances and plans of the CUDPP stand-in, and its control interface.

#include "LmCudppHostRegistry.h"

#include <LmCudppHostControl.h>
#include <cudpp.h>

#include <limits>

using LmCudppHost::LmCudppHostPlan;
using LmCudppHost::LmCudppHostRegistry;

namespace
{

constexpr unsigned int cKnownOptions = CUDPP_OPTION_FORWARD | CUDPP_OPTION_BACKWARD | CUDPP_OPTION_EXCLUSIVE |
                                       CUDPP_OPTION_INCLUSIVE | CUDPP_OPTION_CTA_LOCAL |
                                       CUDPP_OPTION_KEYS_ONLY | CUDPP_OPTION_KEY_VALUE_PAIRS;

bool hasBoth(unsigned int pOptions, unsigned int pA, unsigned int pB)
{
    return (pOptions & pA) != 0 && (pOptions & pB) != 0;
}

// Whether the stand-in can carry out this configuration on one row of pNumElements elements.
bool isSupported(const CUDPPConfiguration& pConfiguration, size_t pNumElements, size_t pNumRows)
{
    const unsigned int options = pConfiguration.options;
    // The calls check their arrays by byte size, which must not wrap around.
    if (pNumElements == 0 || pNumElements > std::numeric_limits<size_t>::max() / sizeof(unsigned int) ||
        pNumRows != 1)
    {
        return false;
    }
    if (pConfiguration.datatype != CUDPP_UINT || pConfiguration.op < CUDPP_ADD ||
        pConfiguration.op >= CUDPP_OPERATOR_INVALID)
    {
        return false;
    }
    // Only forward, whole-array work is implemented.
    if ((options & ~cKnownOptions) != 0 ||
        (options & (CUDPP_OPTION_BACKWARD | CUDPP_OPTION_CTA_LOCAL)) != 0 ||
        hasBoth(options, CUDPP_OPTION_EXCLUSIVE, CUDPP_OPTION_INCLUSIVE))
    {
        return false;
    }
    switch (pConfiguration.algorithm)
    {
    case CUDPP_COMPACT:
        return (options & (CUDPP_OPTION_KEYS_ONLY | CUDPP_OPTION_KEY_VALUE_PAIRS)) == 0;
    case CUDPP_SORT_RADIX:
        return !hasBoth(options, CUDPP_OPTION_KEYS_ONLY, CUDPP_OPTION_KEY_VALUE_PAIRS);
    default:
        return false;
    }
}

} // namespace

CUDPPResult cudppCreate(CUDPPHandle* theCudpp)
{
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppCreate"))
    {
        return failure;
    }
    if (theCudpp == nullptr)
    {
        return CUDPP_ERROR_INVALID_POINTER;
    }
    *theCudpp = registry.addLibrary();
    return CUDPP_SUCCESS;
}

CUDPPResult cudppDestroy(CUDPPHandle theCudpp)
{
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppDestroy"))
    {
        return failure;
    }
    return registry.removeLibrary(theCudpp) ? CUDPP_SUCCESS : CUDPP_ERROR_INVALID_HANDLE;
}

CUDPPResult cudppPlan(const CUDPPHandle cudppHandle, CUDPPHandle* planHandle, CUDPPConfiguration config,
                      size_t numElements, size_t numRows, size_t /*rowPitch*/)
{
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppPlan"))
    {
        return failure;
    }
    if (planHandle == nullptr)
    {
        return CUDPP_ERROR_INVALID_POINTER;
    }
    *planHandle = 0;
    if (!registry.isLibrary(cudppHandle))
    {
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    if (!isSupported(config, numElements, numRows))
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    *planHandle = registry.addPlan(LmCudppHostPlan{cudppHandle, config, numElements});
    return CUDPP_SUCCESS;
}

CUDPPResult cudppDestroyPlan(const CUDPPHandle planHandle)
{
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppDestroyPlan"))
    {
        return failure;
    }
    return registry.removePlan(planHandle) ? CUDPP_SUCCESS : CUDPP_ERROR_INVALID_HANDLE;
}

namespace LmCudppHost
{

void failCall(const std::string& pFunction, unsigned int pNth, CUDPPResult pResult)
{
    LmCudppHostRegistry::get().faults().schedule(pFunction, pNth, int(pResult));
}

void clearFailedCalls()
{
    LmCudppHostRegistry::get().faults().clear();
}

unsigned int callCount(const std::string& pFunction)
{
    const auto& calls = LmCudppHostRegistry::get().calls();
    auto found = calls.find(pFunction);
    return found == calls.end() ? 0 : found->second;
}

void resetCallCounts()
{
    LmCudppHostRegistry::get().calls().clear();
}

size_t liveLibraryCount()
{
    return LmCudppHostRegistry::get().libraryCount();
}

size_t livePlanCount()
{
    return LmCudppHostRegistry::get().planCount();
}

bool planInfo(CUDPPHandle pPlan, CUDPPConfiguration* pConfiguration, size_t* pNumElements)
{
    const LmCudppHostPlan* plan = LmCudppHostRegistry::get().plan(pPlan);
    if (plan == nullptr)
    {
        return false;
    }
    if (pConfiguration != nullptr)
    {
        *pConfiguration = plan->configuration;
    }
    if (pNumElements != nullptr)
    {
        *pNumElements = plan->numElements;
    }
    return true;
}

} // namespace LmCudppHost
