#include "Implementation/LmCudaHostTextureRegistry.h"

#include <mutex>
#include <shared_mutex>

namespace LmCudaHost
{

LmCudaHostTextureRegistry& LmCudaHostTextureRegistry::get()
{
    // Never destroyed: texture<> objects of applications leave it from their static destructors.
    static LmCudaHostTextureRegistry* registry = new LmCudaHostTextureRegistry;
    return *registry;
}

void LmCudaHostTextureRegistry::add(const textureReference* pReference)
{
    std::unique_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    _references.insert(pReference);
}

void LmCudaHostTextureRegistry::remove(const textureReference* pReference)
{
    std::unique_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    _bindings.erase(pReference);
    _references.erase(pReference);
}

bool LmCudaHostTextureRegistry::isKnown(const textureReference* pReference) const
{
    std::shared_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    return pReference != nullptr && _references.count(pReference) != 0;
}

void LmCudaHostTextureRegistry::bind(const textureReference* pReference, cudaArray_const_t pArray)
{
    std::unique_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    _bindings[pReference] = pArray;
}

void LmCudaHostTextureRegistry::unbind(const textureReference* pReference)
{
    std::unique_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    _bindings.erase(pReference);
}

void LmCudaHostTextureRegistry::unbindArray(cudaArray_const_t pArray)
{
    std::unique_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    for (auto it = _bindings.begin(); it != _bindings.end();)
    {
        it = it->second == pArray ? _bindings.erase(it) : std::next(it);
    }
}

cudaArray_const_t LmCudaHostTextureRegistry::boundArray(const textureReference* pReference) const
{
    std::shared_lock<LmCudaHostReadMostlyLock> lock(_mutex);
    auto found = _bindings.find(pReference);
    return found == _bindings.end() ? nullptr : found->second;
}

} // namespace LmCudaHost
