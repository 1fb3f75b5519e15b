#pragma once
// A one-dimensional RGBA table (float4) mapping a scalar to colour and opacity: a host copy that
// the application edits, its device copy in a CUDA array, and the binding of that array to the
// texture its kernels sample. The table's file name is kept for the application.

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>
#include <texture_types.h>
#include <vector_types.h>

#include <string>

namespace SlUtils
{

class LUMARITH_EXPORT LmTransferFunction
{
public:
    LmTransferFunction();
    // Releases the host table and the CUDA array.
    virtual ~LmTransferFunction();

    LmTransferFunction(const LmTransferFunction&) = delete;
    LmTransferFunction& operator=(const LmTransferFunction&) = delete;

    // Allocates a table of pResolution entries (contents undefined) and its CUDA array; a table
    // made by an earlier call is released first. pResolution must not be 0. A host table that
    // cannot be allocated gives false and a message, and leaves the object empty (resolution 0, no
    // table); a failing CUDA allocation ends the process through the CUDA error check.
    bool create(unsigned int pResolution);

    const float4* getData() const { return _data; }
    float4* editData() { return _data; }

    // Copies the host table into the CUDA array; the binding of a texture stays valid.
    void updateDeviceMemory();

    // Binds the CUDA array to the texture reference pSymbol (the address of the kernels' texture
    // variable) with the given access, filtering and addressing of all three dimensions.
    // pReferenceName is only printed.
    void bindToTextureReference(const void* pSymbol, const char* pReferenceName, bool pNormalizedAccess,
                                cudaTextureFilterMode pFilterMode, cudaTextureAddressMode pAddressMode);

    unsigned int getResolution() const { return _resolution; }

    // Only stored: reading and writing the file is the application's affair.
    const std::string& getFilename() const { return _filename; }
    void setFilename(const std::string& pFilename);

protected:
    // Host table and CUDA array back to empty.
    void release();

    std::string _filename;
    float4* _data;
    unsigned int _resolution;
    cudaArray_t _dataArray;
    cudaChannelFormatDesc _channelFormatDesc;
};

} // namespace SlUtils
