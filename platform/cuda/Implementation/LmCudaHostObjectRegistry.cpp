#include "Implementation/LmCudaHostObjectRegistry.h"

#include <new>

namespace LmCudaHost
{

LmCudaHostObjectRegistry& LmCudaHostObjectRegistry::get()
{
    // Never destroyed, so objects released from static destructors of applications are still known.
    static LmCudaHostObjectRegistry* registry = new LmCudaHostObjectRegistry;
    return *registry;
}

unsigned long long LmCudaHostObjectRegistry::add(const LmCudaHostObject& pObject)
{
    std::unique_lock<Lock> lock(_mutex);
    try
    {
        unsigned long long handle = _next;
        _objects.emplace(handle, pObject);
        ++_next;
        return handle;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

bool LmCudaHostObjectRegistry::remove(unsigned long long pHandle, LmCudaHostObject::Kind pKind)
{
    std::unique_lock<Lock> lock(_mutex);
    auto found = _objects.find(pHandle);
    if (found == _objects.end() || found->second.kind != pKind)
    {
        return false;
    }
    _objects.erase(found);
    return true;
}

bool LmCudaHostObjectRegistry::find(unsigned long long pHandle, LmCudaHostObject::Kind pKind,
                                    LmCudaHostObject* pObject) const
{
    std::shared_lock<Lock> lock(_mutex);
    auto found = _objects.find(pHandle);
    if (found == _objects.end() || found->second.kind != pKind)
    {
        return false;
    }
    *pObject = found->second;
    return true;
}

void LmCudaHostObjectRegistry::invalidateArray(cudaArray_const_t pArray)
{
    std::unique_lock<Lock> lock(_mutex);
    for (auto& entry : _objects)
    {
        if (entry.second.array == pArray)
        {
            entry.second.array = nullptr;
        }
    }
}

void LmCudaHostObjectRegistry::clear()
{
    std::unique_lock<Lock> lock(_mutex);
    _objects.clear();
}

} // namespace LmCudaHost
