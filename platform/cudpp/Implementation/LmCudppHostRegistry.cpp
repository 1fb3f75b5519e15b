#include "Implementation/LmCudppHostRegistry.h"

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
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_calls[pFunction];
    }
    int code = CUDPP_SUCCESS;
    return _faults.isFailureDue(pFunction, &code) ? CUDPPResult(code) : CUDPP_SUCCESS;
}

CUDPPHandle LmCudppHostRegistry::nextHandle()
{
    CUDPPHandle handle = _nextHandle++;
    // The value of a failed plan is never handed out as a live one.
    return handle == CUDPP_INVALID_HANDLE ? _nextHandle++ : handle;
}

CUDPPHandle LmCudppHostRegistry::addLibrary()
{
    std::lock_guard<std::mutex> lock(_mutex);
    CUDPPHandle handle = nextHandle();
    _libraries.insert(handle);
    return handle;
}

bool LmCudppHostRegistry::removeLibrary(CUDPPHandle pLibrary)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _libraries.erase(pLibrary) != 0;
}

bool LmCudppHostRegistry::isLibrary(CUDPPHandle pLibrary) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _libraries.count(pLibrary) != 0;
}

CUDPPHandle LmCudppHostRegistry::addPlan(const LmCudppHostPlan& pPlan)
{
    std::lock_guard<std::mutex> lock(_mutex);
    CUDPPHandle handle = nextHandle();
    _plans[handle] = pPlan;
    return handle;
}

bool LmCudppHostRegistry::removePlan(CUDPPHandle pPlan, LmCudppHostPlan* pRemoved)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _plans.find(pPlan);
    if (found == _plans.end())
    {
        return false;
    }
    *pRemoved = found->second;
    _plans.erase(found);
    return true;
}

bool LmCudppHostRegistry::findPlan(CUDPPHandle pPlan, LmCudppHostPlan* pFound) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _plans.find(pPlan);
    if (found == _plans.end())
    {
        return false;
    }
    *pFound = found->second;
    return true;
}

size_t LmCudppHostRegistry::libraryCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _libraries.size();
}

size_t LmCudppHostRegistry::planCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _plans.size();
}

unsigned int LmCudppHostRegistry::callCount(const std::string& pFunction) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _calls.find(pFunction);
    return found == _calls.end() ? 0 : found->second;
}

void LmCudppHostRegistry::resetCallCounts()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

} // namespace LmCudppHost
