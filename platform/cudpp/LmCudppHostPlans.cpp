// Library instances and plans of the CUDPP stand-in, and its control interface.

#include "Implementation/LmCudppHostDeviceMemory.h"
#include "Implementation/LmCudppHostRegistry.h"

#include <LmCudppHostControl.h>
#include <cudpp.h>

#include <limits>
#include <memory>
#include <new>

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
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    // An instance serves the current device; without one there is nothing to serve.
    if (!LmCudppHost::isDeviceAvailable())
    {
        return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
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
    // Destroying no instance is harmless, as deleting a null object is.
    if (theCudpp == 0)
    {
        return CUDPP_SUCCESS;
    }
    return registry.removeLibrary(theCudpp) ? CUDPP_SUCCESS : CUDPP_ERROR_INVALID_HANDLE;
}

CUDPPResult cudppPlan(const CUDPPHandle cudppHandle, CUDPPHandle* planHandle, CUDPPConfiguration config,
                      size_t numElements, size_t numRows, size_t /*rowPitch*/)
{
    if (planHandle == nullptr)
    {
        LmCudppHostRegistry::get().enter("cudppPlan");
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    *planHandle = CUDPP_INVALID_HANDLE;
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppPlan"))
    {
        return failure;
    }
    if (!registry.isLibrary(cudppHandle))
    {
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    if (!isSupported(config, numElements, numRows))
    {
        return CUDPP_ERROR_ILLEGAL_CONFIGURATION;
    }
    LmCudppHostPlan plan{cudppHandle, config, numElements, nullptr, nullptr};
    if (config.algorithm == CUDPP_SORT_RADIX)
    {
        try
        {
            plan.sort = std::make_shared<LmCudppHost::LmCudppHostRadixSort>();
        }
        catch (const std::bad_alloc&)
        {
            return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
        }
    }
    plan.deviceState = LmCudppHost::storeOnDevice(&plan, sizeof(plan));
    if (plan.deviceState == nullptr)
    {
        return CUDPP_ERROR_INSUFFICIENT_RESOURCES;
    }
    *planHandle = registry.addPlan(plan);
    return CUDPP_SUCCESS;
}

CUDPPResult cudppDestroyPlan(const CUDPPHandle planHandle)
{
    LmCudppHostRegistry& registry = LmCudppHostRegistry::get();
    if (CUDPPResult failure = registry.enter("cudppDestroyPlan"))
    {
        return failure;
    }
    LmCudppHostPlan removed{};
    if (!registry.removePlan(planHandle, &removed))
    {
        return CUDPP_ERROR_INVALID_HANDLE;
    }
    LmCudppHost::releaseFromDevice(removed.deviceState, sizeof(removed));
    return CUDPP_SUCCESS;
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
    return LmCudppHostRegistry::get().callCount(pFunction);
}

void resetCallCounts()
{
    LmCudppHostRegistry::get().resetCallCounts();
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
    LmCudppHostPlan plan{};
    if (!LmCudppHostRegistry::get().findPlan(pPlan, &plan))
    {
        return false;
    }
    if (pConfiguration != nullptr)
    {
        *pConfiguration = plan.configuration;
    }
    if (pNumElements != nullptr)
    {
        *pNumElements = plan.numElements;
    }
    return true;
}

} // namespace LmCudppHost
