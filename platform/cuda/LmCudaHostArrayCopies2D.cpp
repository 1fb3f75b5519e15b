// Two-dimensional copies between linear memory and CUDA arrays: a rectangle of pWidth bytes by
// pHeight rows, the linear side pitched, the array side starting at byte column wOffset of row hOffset.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostMemory.h"

#include <cuda_runtime_api.h>

#include <cstring>
#include <limits>

using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

// pArray is null when the handle names no live array; pOtherKind is the direction that names the
// linear side host memory.
cudaError_t checkCopy2D(cudaArray_const_t pArray, size_t pWOffset, size_t pHOffset, const void* pLinear,
                        size_t pPitch, size_t pWidth, size_t pHeight, cudaMemcpyKind pKind,
                        cudaMemcpyKind pOtherKind)
{
    if (pArray == nullptr)
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (pKind != pOtherKind && pKind != cudaMemcpyDeviceToDevice && pKind != cudaMemcpyDefault)
    {
        return cudaErrorInvalidMemcpyDirection;
    }
    if (pWidth == 0 || pHeight == 0)
    {
        return cudaSuccess;
    }
    if (pLinear == nullptr || pPitch < pWidth)
    {
        return cudaErrorInvalidValue;
    }
    const size_t rowBytes = pArray->width * pArray->elementBytes;
    const size_t rows = pArray->height == 0 ? 1 : pArray->height;
    if (pWOffset > rowBytes || pWidth > rowBytes - pWOffset || pHOffset > rows || pHeight > rows - pHOffset)
    {
        return cudaErrorInvalidValue;
    }
    if (pKind == cudaMemcpyDeviceToDevice)
    {
        // The span of the linear rows, refused when it has no size_t value.
        if (pHeight > 1 && pPitch > (std::numeric_limits<size_t>::max() - pWidth) / (pHeight - 1))
        {
            return cudaErrorInvalidValue;
        }
        return LmCudaHost::checkDeviceRange(pLinear, pPitch * (pHeight - 1) + pWidth);
    }
    return cudaSuccess;
}

unsigned char* arrayRow(cudaArray_const_t pArray, size_t pWOffset, size_t pRow)
{
    cudaArray* array = const_cast<cudaArray*>(pArray);
    return array->data.data() + pRow * array->width * array->elementBytes + pWOffset;
}

} // namespace

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                size_t spitch, size_t width, size_t height, enum cudaMemcpyKind kind)
{
    if (cudaError_t failure = scheduledFailure("cudaMemcpy2DToArray"))
    {
        return record(failure);
    }
    // The array stays live during the copy, even if another thread frees it meanwhile.
    LmCudaHost::LmCudaHostArrayAccess access(dst);
    if (cudaError_t invalid = checkCopy2D(access.get(), wOffset, hOffset, src, spitch, width, height, kind,
                                          cudaMemcpyHostToDevice))
    {
        return record(invalid);
    }
    const unsigned char* source = static_cast<const unsigned char*>(src);
    for (size_t row = 0; row < height && width != 0; ++row)
    {
        std::memcpy(arrayRow(dst, wOffset, hOffset + row), source + row * spitch, width);
    }
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                  size_t hOffset, size_t width, size_t height, enum cudaMemcpyKind kind)
{
    if (cudaError_t failure = scheduledFailure("cudaMemcpy2DFromArray"))
    {
        return record(failure);
    }
    LmCudaHost::LmCudaHostArrayAccess access(src);
    if (cudaError_t invalid = checkCopy2D(access.get(), wOffset, hOffset, dst, dpitch, width, height, kind,
                                          cudaMemcpyDeviceToHost))
    {
        return record(invalid);
    }
    unsigned char* destination = static_cast<unsigned char*>(dst);
    for (size_t row = 0; row < height && width != 0; ++row)
    {
        std::memcpy(destination + row * dpitch, arrayRow(src, wOffset, hOffset + row), width);
    }
    return cudaSuccess;
}
