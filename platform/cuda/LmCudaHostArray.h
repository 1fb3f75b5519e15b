#pragma once
// A CUDA array of the host emulation: its format, extent and its texels, row after row.

#include <driver_types.h>

#include <cstddef>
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
// Destroys every live array and unbinds the textures bound to them, as a device reset does.
void releaseAllArrays();

// The array of a mapped graphics resource is live from its mapping to its unmapping; leaving
// unbinds the textures and invalidates the objects made on it, which must not read it unmapped.
void addMappedArray(cudaArray* pArray);
void removeMappedArray(cudaArray* pArray);

} // namespace LmCudaHost
