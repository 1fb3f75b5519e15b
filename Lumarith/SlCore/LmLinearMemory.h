#pragma once
// A device array of a three-dimensional resolution, either in CUDA device memory or in an OpenGL
// texture buffer that stays shared with CUDA. Failed CUDA calls and GL errors end the process.

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>
#include <vector_types.h>

#include <cstddef>

namespace SlCore
{

// Extent of a linear memory array in elements: x varies fastest, then y, then z.
struct LmResolution3
{
    unsigned int x;
    unsigned int y;
    unsigned int z;
};

template <typename T> class LUMARITH_EXPORT LmLinearMemory
{
public:
    // Option bit 0: keep the elements in an OpenGL texture buffer registered with CUDA, mapped
    // from construction on, instead of in memory from cudaMalloc.
    static constexpr unsigned int cGLBufferOption = 1u;

    // Allocates x * y * z elements, not cleared. With cGLBufferOption a GL context must be current.
    LmLinearMemory(const LmResolution3& pResolution, unsigned int pOptions);
    // Unmaps and unregisters a GL-backed array and deletes its buffer; frees device memory.
    ~LmLinearMemory();

    LmLinearMemory(const LmLinearMemory&) = delete;
    LmLinearMemory& operator=(const LmLinearMemory&) = delete;

    // The elements in device memory; null while a GL-backed array is unmapped.
    const T* getPointer() const { return _pointer; }
    T* editPointer() { return _pointer; }

    const LmResolution3& getResolution() const { return _resolution; }
    // Bytes from one row of x elements to the next.
    size_t getPitch() const { return _pitch; }
    // Both saturate at SIZE_MAX for a resolution whose size has no 64-bit value.
    size_t getNbElements() const;
    size_t getMemorySize() const;
    // The options given at construction (bit 31 is reserved and never kept).
    unsigned int getOptions() const { return _options & ~cGLMappingMark; }
    // GL name of the texture buffer of a GL-backed array; 0 otherwise.
    unsigned int getBufferObject() const { return _bufferObject; }

    bool isGLBuffer() const { return (_options & cGLBufferOption) != 0; }
    bool isMapped() const { return isGLBuffer() && _pointer != nullptr; }

    // Sets every byte of the array to pValue.
    void fill(int pValue);

    // A GL-backed array hands its buffer back to GL (data written through the pointer reaches the
    // buffer) and maps it again; each fails, ending the process, when it is already in that state.
    // A device-memory array has nothing to map: both do nothing.
    void unmap();
    void map();

private:
    // Marks a pointer that came from a GL mapping, so it is never given to cudaFree. Users cannot
    // set it: the bit is cleared from the options they pass.
    static constexpr unsigned int cGLMappingMark = 1u << 31;

    void createGLBuffer();
    void releaseGLBuffer();

    T* _pointer;
    LmResolution3 _resolution;
    size_t _pitch;
    unsigned int _options;
    unsigned int _bufferObject;
    cudaGraphicsResource_t _graphicsResource;
};

extern template class LUMARITH_EXPORT LmLinearMemory<unsigned long long>;
extern template class LUMARITH_EXPORT LmLinearMemory<uchar4>;
extern template class LUMARITH_EXPORT LmLinearMemory<unsigned int>;
extern template class LUMARITH_EXPORT LmLinearMemory<unsigned char>;
extern template class LUMARITH_EXPORT LmLinearMemory<float>;
extern template class LUMARITH_EXPORT LmLinearMemory<float4>;

} // namespace SlCore
