#pragma once
// One OpenGL buffer or image (texture or render buffer) shared with CUDA: registered once, mapped
// around each batch of CUDA work, and handing out a device pointer (buffer) or CUDA array (image).

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>

#include <cstddef>

namespace SlRendering
{

class LUMARITH_EXPORT LmGraphicsResource
{
public:
    enum MemoryType : int
    {
        eUndefinedMemory = -1,
        eBufferMemory = 0, // mapped as linear device memory
        eImageMemory = 1   // mapped as a CUDA array
    };

    enum MappedAddressType : int
    {
        eUndefinedAddress = 0,
        ePointerAddress = 1, // a linear device pointer
        eTextureAddress = 2, // a CUDA array read through a texture
        eSurfaceAddress = 3  // a CUDA array written, or read and written, through a surface
    };

    LmGraphicsResource();
    // Unmaps a mapped resource, then unregisters a registered one. The GL object stays alive.
    virtual ~LmGraphicsResource();

    LmGraphicsResource(const LmGraphicsResource&) = delete;
    LmGraphicsResource& operator=(const LmGraphicsResource&) = delete;

    void initialize();
    void finalize();
    void reset();

    // Each call below returns the CUDA result unchanged. The bookkeeping follows the call whatever
    // its result, so a failed registration still counts as registered: test the returned code.
    cudaError registerBuffer(unsigned int pBuffer, unsigned int pFlags);
    // pTarget is the GL target of the image, for example GL_TEXTURE_RECTANGLE or GL_RENDERBUFFER.
    // The address kind is left for the user of the mapping to decide (texture or surface).
    cudaError registerImage(unsigned int pImage, unsigned int pTarget, unsigned int pFlags);
    cudaError unregister();
    // Both always call CUDA, on the default stream, even when already in the requested state.
    cudaError map();
    cudaError unmap();

    // The device pointer of a mapped buffer, or the cudaArray_t of level 0 of a mapped image;
    // null when nothing is registered or the runtime hands out nothing.
    void* getMappedAddress();

    MemoryType getMemoryType() const { return _memoryType; }
    MappedAddressType getMappedAddressType() const { return _mappedAddressType; }
    void setMappedAddressType(MappedAddressType pType) { _mappedAddressType = pType; }
    bool isRegistered() const { return _isRegistered; }
    bool isMapped() const { return _isMapped; }
    // What CUDA work may do with the mapped memory: 0 nothing, 1 read, 2 write, 3 read and write.
    int getAccess() const { return _access; }
    unsigned int getFlags() const { return _flags; }
    unsigned int getGraphicsObject() const { return _graphicsObject; }

protected:
    cudaError getMappedPointer(void** pDevicePointer, size_t* pSize);
    cudaError getMappedArray(cudaArray** pArray, unsigned int pArrayIndex, unsigned int pMipLevel);

private:
    // The bookkeeping both registrations share, set whatever the CUDA result was.
    void recordRegistration(unsigned int pGraphicsObject, unsigned int pFlags, MemoryType pMemoryType,
                            int pAccess);

    MappedAddressType _mappedAddressType;
    unsigned int _graphicsObject;
    cudaGraphicsResource* _cudaGraphicsResource;
    // Kind of the live registration; _memoryType keeps the kind of the last one after unregister.
    MemoryType _registeredMemoryType;
    int _access;
    bool _isRegistered;
    bool _isMapped;
    unsigned int _flags;
    MemoryType _memoryType;
};

} // namespace SlRendering
