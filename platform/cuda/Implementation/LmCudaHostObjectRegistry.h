#pragma once
// The texture and surface objects the runtime made, by handle, and the array each one reads.
// Host kernels on every core look objects up at each fetch, so lookups share the lock; an array
// that is freed or unmapped first invalidates the objects on it under the exclusive lock, so no
// fetch can read an array that is going away.

#include <driver_types.h>
#include <texture_types.h>

#include "Implementation/LmCudaHostReadMostlyLock.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace LmCudaHost
{

struct LmCudaHostObject
{
    enum class Kind
    {
        eTexture,
        eSurface
    };

    Kind kind = Kind::eTexture;
    cudaResourceDesc resource{};
    cudaTextureDesc texture{};
    cudaArray* array = nullptr; // null once the array was freed or unmapped
};

class LmCudaHostObjectRegistry
{
    // Taken shared by every fetch and exclusively by the rare changes of the registry.
    using Lock = LmCudaHostReadMostlyLock;

public:
    static LmCudaHostObjectRegistry& get();

    // The new handle, never 0; 0 when the host has no memory for it.
    unsigned long long add(const LmCudaHostObject& pObject);
    // False when no object of that kind has the handle.
    bool remove(unsigned long long pHandle, LmCudaHostObject::Kind pKind);
    // Copies the object out, valid or not; false when unknown.
    bool find(unsigned long long pHandle, LmCudaHostObject::Kind pKind, LmCudaHostObject* pObject) const;

    // Calls pVisit(object) under the shared lock when the handle names a valid object of the kind.
    template <class Visit>
    bool visit(unsigned long long pHandle, LmCudaHostObject::Kind pKind, Visit pVisit) const
    {
        std::shared_lock<Lock> lock(_mutex);
        auto found = _objects.find(pHandle);
        if (found == _objects.end() || found->second.kind != pKind || found->second.array == nullptr)
        {
            return false;
        }
        pVisit(found->second);
        return true;
    }

    void invalidateArray(cudaArray_const_t pArray);
    // Forgets every object, as a device reset does.
    void clear();

private:
    mutable Lock _mutex;
    std::unordered_map<unsigned long long, LmCudaHostObject> _objects;
    unsigned long long _next = 1;
};

} // namespace LmCudaHost
