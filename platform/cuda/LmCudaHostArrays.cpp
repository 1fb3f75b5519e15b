// CUDA arrays of the runtime and the copies into and out of them.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostDeviceList.h"
#include "Implementation/LmCudaHostErrors.h"
#include "Implementation/LmCudaHostMemory.h"
#include "Implementation/LmCudaHostObjectRegistry.h"
#include "Implementation/LmCudaHostTextureRegistry.h"

#include <cuda_runtime_api.h>

#include <cstring>
#include <new>
#include <set>

using LmCudaHost::record;
using LmCudaHost::scheduledFailure;

namespace
{

// Guards liveArrays(): taken shared by calls that use an array, exclusively by those that add or remove one.
LmCudaHost::LmCudaHostReadMostlyLock& arraysMutex()
{
    static LmCudaHost::LmCudaHostReadMostlyLock* mutex = new LmCudaHost::LmCudaHostReadMostlyLock;
    return *mutex;
}

std::set<cudaArray_const_t>& liveArrays()
{
    static std::set<cudaArray_const_t>* arrays = new std::set<cudaArray_const_t>;
    return *arrays;
}

bool isValidChannelBits(int pBits, cudaChannelFormatKind pKind)
{
    if (pKind == cudaChannelFormatKindFloat)
    {
        return pBits == 0 || pBits == 16 || pBits == 32;
    }
    return pBits == 0 || pBits == 8 || pBits == 16 || pBits == 32;
}

// Bytes of one element, or 0 for a format the runtime does not know.
size_t elementBytes(const cudaChannelFormatDesc& pDesc)
{
    if (pDesc.f == cudaChannelFormatKindNone || pDesc.x == 0)
    {
        return 0;
    }
    const int bits[] = {pDesc.x, pDesc.y, pDesc.z, pDesc.w};
    int total = 0;
    bool absentSeen = false;
    for (int channelBits : bits)
    {
        // Channels are filled from x on; a present channel after an absent one is malformed.
        if (!isValidChannelBits(channelBits, pDesc.f) || (absentSeen && channelBits != 0))
        {
            return 0;
        }
        absentSeen = absentSeen || channelBits == 0;
        total += channelBits;
    }
    return size_t(total / 8);
}

// cudaSuccess when pCount bytes from column byte pWOffset of row pHOffset fit in the array.
cudaError_t checkArrayRange(const cudaArray& pArray, size_t pWOffset, size_t pHOffset, size_t pCount)
{
    size_t rowBytes = pArray.width * pArray.elementBytes;
    size_t rows = pArray.height == 0 ? 1 : pArray.height;
    if (pWOffset >= rowBytes || pHOffset >= rows)
    {
        return cudaErrorInvalidValue;
    }
    size_t offset = pHOffset * rowBytes + pWOffset;
    return pCount <= pArray.data.size() - offset ? cudaSuccess : cudaErrorInvalidValue;
}

} // namespace

namespace LmCudaHost
{

bool isLiveArray(cudaArray_const_t pArray)
{
    return LmCudaHostArrayAccess(pArray).get() != nullptr;
}

LmCudaHostArrayAccess::LmCudaHostArrayAccess(cudaArray_const_t pArray)
    : _lock(arraysMutex()),
      _array(pArray != nullptr && liveArrays().count(pArray) != 0 ? const_cast<cudaArray*>(pArray) : nullptr)
{
}

void releaseAllArrays()
{
    std::set<cudaArray_const_t> arrays;
    {
        std::unique_lock<LmCudaHost::LmCudaHostReadMostlyLock> lock(arraysMutex());
        arrays.swap(liveArrays());
    }
    for (cudaArray_const_t array : arrays)
    {
        LmCudaHostTextureRegistry::get().unbindArray(array);
        delete array;
    }
}

void addMappedArray(cudaArray* pArray)
{
    pArray->graphicsOwned = true;
    std::unique_lock<LmCudaHostReadMostlyLock> lock(arraysMutex());
    liveArrays().insert(pArray);
}

void removeMappedArray(cudaArray* pArray)
{
    {
        // Waits for calls that are still reading or writing the array; later ones find it gone.
        std::unique_lock<LmCudaHostReadMostlyLock> lock(arraysMutex());
        liveArrays().erase(pArray);
    }
    LmCudaHostTextureRegistry::get().unbindArray(pArray);
    LmCudaHostObjectRegistry::get().invalidateArray(pArray);
}

} // namespace LmCudaHost

struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, enum cudaChannelFormatKind f)
{
    return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaMallocArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc, size_t width,
                            size_t height, unsigned int flags)
{
    if (cudaError_t failure = scheduledFailure("cudaMallocArray"))
    {
        return record(failure);
    }
    if (array == nullptr || desc == nullptr || width == 0)
    {
        return record(cudaErrorInvalidValue);
    }
    const LmCudaHost::LmCudaHostDeviceList& devices = LmCudaHost::LmCudaHostDeviceList::get();
    if (cudaError_t missing = devices.requireDevice())
    {
        return record(missing);
    }
    size_t bytesPerElement = elementBytes(*desc);
    if (bytesPerElement == 0)
    {
        return record(cudaErrorInvalidChannelDescriptor);
    }
    size_t rows = height == 0 ? 1 : height;
    size_t limit = devices.currentMemory();
    if (width > limit / bytesPerElement / rows)
    {
        return record(cudaErrorMemoryAllocation);
    }
    cudaArray* created = new (std::nothrow) cudaArray{*desc, width, height, flags, bytesPerElement, {}};
    if (created == nullptr)
    {
        return record(cudaErrorMemoryAllocation);
    }
    try
    {
        created->data.assign(width * rows * bytesPerElement, 0);
    }
    catch (const std::bad_alloc&)
    {
        delete created;
        return record(cudaErrorMemoryAllocation);
    }
    {
        std::unique_lock<LmCudaHost::LmCudaHostReadMostlyLock> lock(arraysMutex());
        liveArrays().insert(created);
    }
    *array = created;
    return cudaSuccess;
}

cudaError_t cudaFreeArray(cudaArray_t array)
{
    if (cudaError_t failure = scheduledFailure("cudaFreeArray"))
    {
        return record(failure);
    }
    if (array == nullptr)
    {
        return cudaSuccess;
    }
    {
        // Waits for calls that are still reading or writing the array.
        std::unique_lock<LmCudaHost::LmCudaHostReadMostlyLock> lock(arraysMutex());
        if (liveArrays().count(array) == 0)
        {
            return record(cudaErrorInvalidResourceHandle);
        }
        if (array->graphicsOwned)
        {
            // The array of a mapped graphics resource belongs to the mapping.
            return record(cudaErrorInvalidValue);
        }
        liveArrays().erase(array);
    }
    // A texture left bound to a freed array would read freed memory; unbinding makes it fail instead.
    LmCudaHost::LmCudaHostTextureRegistry::get().unbindArray(array);
    LmCudaHost::LmCudaHostObjectRegistry::get().invalidateArray(array);
    delete array;
    return cudaSuccess;
}

cudaError_t cudaArrayGetInfo(struct cudaChannelFormatDesc* desc, struct cudaExtent* extent,
                             unsigned int* flags, cudaArray_t array)
{
    if (cudaError_t failure = scheduledFailure("cudaArrayGetInfo"))
    {
        return record(failure);
    }
    LmCudaHost::LmCudaHostArrayAccess access(array);
    const cudaArray* found = access.get();
    if (found == nullptr)
    {
        return record(cudaErrorInvalidResourceHandle);
    }
    if (desc != nullptr)
    {
        *desc = found->desc;
    }
    if (extent != nullptr)
    {
        *extent = cudaExtent{found->width, found->height, 0};
    }
    if (flags != nullptr)
    {
        *flags = found->flags;
    }
    return cudaSuccess;
}

namespace
{
// Checks shared by copies into and out of an array; pOther is the linear side of the copy and pOtherKind
// the direction that names it host memory. An empty copy succeeds once the array and direction are valid.
cudaError_t checkArrayCopy(const cudaArray* pArray, const void* pOther, size_t pCount, cudaMemcpyKind pKind,
                           cudaMemcpyKind pOtherKind, size_t pWOffset, size_t pHOffset)
{
    if (pArray == nullptr)
    {
        return cudaErrorInvalidResourceHandle;
    }
    if (pKind != pOtherKind && pKind != cudaMemcpyDeviceToDevice && pKind != cudaMemcpyDefault)
    {
        return cudaErrorInvalidMemcpyDirection;
    }
    if (pCount == 0)
    {
        return cudaSuccess;
    }
    if (pOther == nullptr)
    {
        return cudaErrorInvalidValue;
    }
    if (pKind == cudaMemcpyDeviceToDevice)
    {
        if (cudaError_t invalid = LmCudaHost::checkDeviceRange(pOther, pCount))
        {
            return invalid;
        }
    }
    return checkArrayRange(*pArray, pWOffset, pHOffset, pCount);
}

size_t arrayOffset(const cudaArray& pArray, size_t pWOffset, size_t pHOffset)
{
    return pHOffset * pArray.width * pArray.elementBytes + pWOffset;
}
} // namespace

cudaError_t cudaMemcpyToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t count,
                              enum cudaMemcpyKind kind)
{
    if (cudaError_t failure = scheduledFailure("cudaMemcpyToArray"))
    {
        return record(failure);
    }
    LmCudaHost::LmCudaHostArrayAccess access(dst);
    cudaArray* array = access.get();
    if (cudaError_t invalid =
            checkArrayCopy(array, src, count, kind, cudaMemcpyHostToDevice, wOffset, hOffset))
    {
        return record(invalid);
    }
    if (count != 0)
    {
        std::memcpy(array->data.data() + arrayOffset(*array, wOffset, hOffset), src, count);
    }
    return cudaSuccess;
}

cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, size_t wOffset, size_t hOffset,
                                size_t count, enum cudaMemcpyKind kind)
{
    if (cudaError_t failure = scheduledFailure("cudaMemcpyFromArray"))
    {
        return record(failure);
    }
    LmCudaHost::LmCudaHostArrayAccess access(src);
    const cudaArray* array = access.get();
    if (cudaError_t invalid =
            checkArrayCopy(array, dst, count, kind, cudaMemcpyDeviceToHost, wOffset, hOffset))
    {
        return record(invalid);
    }
    if (count != 0)
    {
        std::memcpy(dst, array->data.data() + arrayOffset(*array, wOffset, hOffset), count);
    }
    return cudaSuccess;
}
