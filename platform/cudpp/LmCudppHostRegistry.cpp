#include "LmCudppHostRegistry.h"

namespace LmCudppHost
{

LmCudppHostRegistry& LmCudppHostRegistry::get()
{
    // Never destroyed, so plans released by static destructors of applications are still known.
    static LmCudppHostRegistry* registry = new LmCudppHostRegistry;
    return *registry;
}

CUDPPResult LmCudppHostRegistry::enter(const char* pFunction)
{
    ++_calls[pFunction];
    int code = CUDPP_SUCCESS;
    return _faults.isFailureDue(pFunction, &code) ? CUDPPResult(code) : CUDPP_SUCCESS;
}

CUDPPHandle LmCudppHostRegistry::addLibrary()
{
    CUDPPHandle handle = _nextHandle++;
    _libraries.insert(handle);
    return handle;
}

bool LmCudppHostRegistry::removeLibrary(CUDPPHandle pLibrary)
{
    if (_libraries.erase(pLibrary) == 0)
    {
        return false;
    }
    for (auto it = _plans.begin(); it != _plans.end();)
    {
        it = it->second.library == pLibrary ? _plans.erase(it) : std::next(it);
    }
    return true;
}

bool LmCudppHostRegistry::isLibrary(CUDPPHandle pLibrary) const
{
    return _libraries.count(pLibrary) != 0;
}

CUDPPHandle LmCudppHostRegistry::addPlan(const LmCudppHostPlan& pPlan)
{
    CUDPPHandle handle = _nextHandle++;
    _plans[handle] = pPlan;
    return handle;
}

bool LmCudppHostRegistry::removePlan(CUDPPHandle pPlan)
{
    return _plans.erase(pPlan) != 0;
}

const LmCudppHostPlan* LmCudppHostRegistry::plan(CUDPPHandle pPlan) const
{
    auto found = _plans.find(pPlan);
    return found == _plans.end() ? nullptr : &found->second;
}

} // namespace LmCudppHost
