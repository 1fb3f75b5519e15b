#pragma once
// The texture references the runtime knows and the array each one is bound to. Safe to use from
// several threads; host kernels read it on every fetch, so readers share the lock.

#include <driver_types.h>
#include <texture_types.h>

#include "Implementation/LmCudaHostReadMostlyLock.h"

#include <map>
#include <set>
#include <shared_mutex>

namespace LmCudaHost
{

class LmCudaHostTextureRegistry
{
public:
    static LmCudaHostTextureRegistry& get();

    void add(const textureReference* pReference);
    void remove(const textureReference* pReference);
    bool isKnown(const textureReference* pReference) const;

    void bind(const textureReference* pReference, cudaArray_const_t pArray);
    void unbind(const textureReference* pReference);
    // Unbinds every reference bound to pArray.
    void unbindArray(cudaArray_const_t pArray);
    // The bound array, or null.
    cudaArray_const_t boundArray(const textureReference* pReference) const;
    // For fetches: runs pRead on the array bound to pReference while no binding can change. An array
    // is unbound before it is freed, so it stays whole while pRead reads it.
    template <class Read> cudaError_t readBoundArray(const textureReference* pReference, Read pRead) const
    {
        std::shared_lock<LmCudaHostReadMostlyLock> lock(_mutex);
        if (pReference == nullptr || _references.count(pReference) == 0)
        {
            return cudaErrorInvalidTexture;
        }
        auto found = _bindings.find(pReference);
        return found == _bindings.end() ? cudaErrorInvalidTextureBinding : pRead(*found->second);
    }

private:
    mutable LmCudaHostReadMostlyLock _mutex;
    std::set<const textureReference*> _references;
    std::map<const textureReference*, cudaArray_const_t> _bindings;
};

} // namespace LmCudaHost
