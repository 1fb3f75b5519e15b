#pragma once
// A GL buffer or image registered with the runtime: what was registered, and the stand-in memory
// that holds its data while it is mapped. The memory is kept from one mapping to the next, so a
// mapping per frame costs the two copies and no allocation.

#include "Implementation/LmCudaHostArray.h"
#include "Implementation/LmCudaHostGLImageFormat.h"

#include <driver_types.h>

#include <cstddef>
#include <memory>

struct cudaGraphicsResource
{
    enum class Kind
    {
        eBuffer,
        eImage
    };

    struct AlignedDelete
    {
        void operator()(unsigned char* pStorage) const;
    };

    Kind kind = Kind::eBuffer;
    unsigned int name = 0;   // GL name
    unsigned int target = 0; // GL target of an image; 0 for a buffer
    unsigned int flags = 0;  // cudaGraphicsRegisterFlags
    bool mapped = false;

    // A buffer's linear device memory, adopted by the memory registry while mapped.
    std::unique_ptr<unsigned char[], AlignedDelete> storage;
    size_t storageBytes = 0;
    size_t mappedBytes = 0;

    // An image's array, live while mapped; its format is the one of the current mapping.
    cudaArray array{};
    const LmCudaHost::LmCudaHostGLImageFormat* format = nullptr;

    bool isReadOnly() const { return (flags & cudaGraphicsRegisterFlagsReadOnly) != 0; }
    bool isWriteDiscard() const { return (flags & cudaGraphicsRegisterFlagsWriteDiscard) != 0; }
};

namespace LmCudaHost
{

// Drops every graphics registration without touching GL, as a device reset does.
void releaseAllGraphicsResources();

} // namespace LmCudaHost
