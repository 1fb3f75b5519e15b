#pragma once
// Storage of thrust::device_vector as device memory of the host runtime. Thrust's CUDA system takes
// that storage from cudaMalloc; its host systems take plain host memory, which the runtime and CUDPP
// would refuse as a foreign pointer. Every C++ source that includes Thrust is compiled with this
// header included first (the LmThrust target does it), so all device vectors allocate through
// cudaMalloc and cudaFree here too, and their data pointers are device pointers as on a GPU.

#include <thrust/detail/config.h>

#if THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_CUDA

#include <cuda_runtime_api.h>

#include <thrust/device_allocator.h>
#include <thrust/system/detail/bad_alloc.h>
#include <thrust/system/system_error.h>

#include <cstddef>
#include <string>

THRUST_NAMESPACE_BEGIN

// Every device_allocator<T> shares this one resource type, so this covers device vectors of any type.
template <>
inline device_ptr<void>
device_ptr_memory_resource<device_memory_resource>::do_allocate(std::size_t pBytes, std::size_t pAlignment)
{
    // cudaMalloc aligns to 256 bytes, more than any element type asks for.
    void* storage = nullptr;
    const cudaError_t error = pAlignment <= 256 ? cudaMalloc(&storage, pBytes) : cudaErrorInvalidValue;
    if (error != cudaSuccess)
    {
        // The exception carries the failure; as under the CUDA system, none is left pending.
        cudaGetLastError();
        throw system::detail::bad_alloc(cudaGetErrorString(error));
    }
    return device_ptr<void>(storage);
}

template <>
inline void device_ptr_memory_resource<device_memory_resource>::do_deallocate(device_ptr<void> pPointer,
                                                                              std::size_t /*pBytes*/,
                                                                              std::size_t /*pAlignment*/)
{
    // As under the CUDA system, a failed release throws with nothing left pending; from the
    // destructor of a device vector that ends the process.
    const cudaError_t error = cudaFree(pPointer.get());
    cudaGetLastError();
    if (error != cudaSuccess)
    {
        throw system::system_error(int(error), system::system_category(),
                                   std::string("device free failed: ") + cudaGetErrorString(error));
    }
}

THRUST_NAMESPACE_END

#endif
