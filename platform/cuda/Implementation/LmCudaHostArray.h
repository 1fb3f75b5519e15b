#pragma once
// A CUDA array of the host emulation: its format, extent and its texels, row after row.

#include <driver_types.h>

#include "Implementation/LmCudaHostReadMostlyLock.h"

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct cudaArray
{
    cudaChannelFormatDesc desc;
    size_t width;
    size_t height; // 0 for a one-dimensional array, as the runtime reports it
    unsigned int flags;
    size_t elementBytes;
    std::vector<unsigned char> data;
    // Set for the arrays that a mapped graphics resource owns; the application cannot free them.
    bool graphicsOwned = false;
};

namespace LmCudaHost
{

bool isLiveArray(cudaArray_const_t pArray);

// Holds the registry of arrays shared while a call reads or writes one array, so that a
// cudaFreeArray on another thread waits until the access is over.
class LmCudaHostArrayAccess
{
public:
    explicit LmCudaHostArrayAccess(cudaArray_const_t pArray);
    // The array, or null when it is not a live one.
    cudaArray* get() const { return _array; }

private:
    std::shared_lock<LmCudaHostReadMostlyLock> _lock;
    cudaArray* _array;
};

// Destroys every live array and unbinds the textures bound to them, as a device reset does.
void releaseAllArrays();

// The array of a mapped graphics resource is live from its mapping to its unmapping; leaving
// unbinds the textures and invalidates the objects made on it, which must not read it unmapped.
void addMappedArray(cudaArray* pArray);
void removeMappedArray(cudaArray* pArray);

} // namespace LmCudaHost
