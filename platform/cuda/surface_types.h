#pragma once
// Surface objects of the CUDA runtime and the host counterparts of the device's surface reads
// and writes. Coordinates follow the device: x counts bytes, y counts rows.

#include <LmCudaHostExport.h>
#include <driver_types.h>

#include <cstddef>

enum cudaSurfaceBoundaryMode
{
    cudaBoundaryModeZero = 0,  // reads outside give zero, writes outside are dropped
    cudaBoundaryModeClamp = 1, // the coordinate is clamped to the nearest element
    cudaBoundaryModeTrap = 2   // an access outside faults the kernel
};

enum cudaSurfaceFormatMode
{
    cudaFormatModeForced = 0,
    cudaFormatModeAuto = 1
};

typedef unsigned long long cudaSurfaceObject_t;

namespace LmCudaHost
{
// pBytes bytes at byte column pX of row pY of the surface's array, after the boundary mode. An
// access that faults leaves *pData zero (reads) or the array untouched (writes) and keeps the
// fault pending for cudaGetLastError, as a faulting kernel would.
LMCUDAHOST_EXPORT void readSurface2D(cudaSurfaceObject_t pSurface, int pX, int pY,
                                     cudaSurfaceBoundaryMode pMode, void* pData, size_t pBytes);
LMCUDAHOST_EXPORT void writeSurface2D(cudaSurfaceObject_t pSurface, int pX, int pY,
                                      cudaSurfaceBoundaryMode pMode, const void* pData, size_t pBytes);
} // namespace LmCudaHost

template <class T>
inline void surf2Dread(T* data, cudaSurfaceObject_t surfObject, int x, int y,
                       cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap)
{
    LmCudaHost::readSurface2D(surfObject, x, y, boundaryMode, data, sizeof(T));
}

template <class T>
inline T surf2Dread(cudaSurfaceObject_t surfObject, int x, int y,
                    cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap)
{
    T value{};
    LmCudaHost::readSurface2D(surfObject, x, y, boundaryMode, &value, sizeof(T));
    return value;
}

template <class T>
inline void surf2Dwrite(T data, cudaSurfaceObject_t surfObject, int x, int y,
                        cudaSurfaceBoundaryMode boundaryMode = cudaBoundaryModeTrap)
{
    LmCudaHost::writeSurface2D(surfObject, x, y, boundaryMode, &data, sizeof(T));
}
