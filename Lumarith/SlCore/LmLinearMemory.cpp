/*
 * Allocates a device array either with cudaMalloc or as a GL texture buffer registered with CUDA,
 * chosen once by an option bit. A GL-backed array goes through create, register and map, and is
 * taken down in the reverse order. _pointer doubles as the mapping state: map() sets it and
 * unmap() clears it.
 */
#include <Lumarith/SlCore/LmLinearMemory.h>

#include <Lumarith/SlCore/LmErrorChecks.h>

#include <GL/glew.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include <cstdint>

namespace SlCore
{

// The resolution is set before the body runs because getMemorySize() reads it. The pitch is the
// unpadded row size: 10 float4 elements give 160 bytes.
template <typename T>
LmLinearMemory<T>::LmLinearMemory(const LmResolution3& pResolution, unsigned int pOptions)
    : _pointer(nullptr), _resolution(pResolution), _pitch(static_cast<size_t>(pResolution.x) * sizeof(T)),
      _options(pOptions & ~cGLMappingMark), _bufferObject(0), _graphicsResource(nullptr)
{
    if (isGLBuffer())
    {
        createGLBuffer();
    }
    else
    {
        LM_CUDA_SAFE_CALL(cudaMalloc(reinterpret_cast<void**>(&_pointer), getMemorySize()));
    }
}

template <typename T> LmLinearMemory<T>::~LmLinearMemory()
{
    if (isGLBuffer())
    {
        releaseGLBuffer();
    }
    // The mark set in createGLBuffer() stays for the object's life, so a pointer obtained from GL
    // never reaches cudaFree.
    if (_pointer != nullptr && (_options & cGLMappingMark) == 0)
    {
        LM_CUDA_SAFE_CALL(cudaFree(_pointer));
        _pointer = nullptr;
    }
}

namespace
{

// A product that does not fit saturates, so that a resolution no memory can hold asks for more
// than any allocation gives instead of wrapping round to a small array.
size_t saturatedProduct(size_t pA, size_t pB)
{
    size_t product = 0;
    // The builtin returns true on overflow. With x, y and z all at 4294967295, x * y still fits in
    // 64 bits, but multiplying by z does not, so the result is SIZE_MAX.
    return __builtin_mul_overflow(pA, pB, &product) ? SIZE_MAX : product;
}

} // namespace

template <typename T> size_t LmLinearMemory<T>::getNbElements() const
{
    return saturatedProduct(saturatedProduct(_resolution.x, _resolution.y), _resolution.z);
}

template <typename T> size_t LmLinearMemory<T>::getMemorySize() const
{
    return saturatedProduct(getNbElements(), sizeof(T));
}

template <typename T> void LmLinearMemory<T>::fill(int pValue)
{
    // Works on bytes, not elements: 1 in an unsigned int array gives 0x01010101 in each element.
    LM_CUDA_SAFE_CALL(cudaMemset(_pointer, pValue, getMemorySize()));
}

template <typename T> void LmLinearMemory<T>::unmap()
{
    if (!isGLBuffer())
    {
        return;
    }
    LM_CUDA_SAFE_CALL(cudaGraphicsUnmapResources(1, &_graphicsResource, 0));
    // The address is valid only while mapped. Callers must fetch the pointer again after map(),
    // which may return a different one.
    _pointer = nullptr;
}

template <typename T> void LmLinearMemory<T>::map()
{
    if (!isGLBuffer())
    {
        return;
    }
    LM_CUDA_SAFE_CALL(cudaGraphicsMapResources(1, &_graphicsResource, 0));
    void* pointer = nullptr;
    size_t size = 0;
    LM_CUDA_SAFE_CALL(cudaGraphicsResourceGetMappedPointer(&pointer, &size, _graphicsResource));
    _pointer = static_cast<T*>(pointer);
}

template <typename T> void LmLinearMemory<T>::createGLBuffer()
{
    _options |= cGLMappingMark;
    // The application's own texture buffer binding is put back afterwards.
    GLint previousBinding = 0;
    glGetIntegerv(GL_TEXTURE_BUFFER_BINDING, &previousBinding);
    glGenBuffers(1, &_bufferObject);
    glBindBuffer(GL_TEXTURE_BUFFER, _bufferObject);
    // A size saturated at SIZE_MAX turns into -1 here; GL rejects it as an invalid value and the
    // check below ends the process.
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(getMemorySize()), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, static_cast<GLuint>(previousBinding));
    LM_CHECK_GL_ERROR_OR_EXIT();

    LM_CUDA_SAFE_CALL(
        cudaGraphicsGLRegisterBuffer(&_graphicsResource, _bufferObject, cudaGraphicsRegisterFlagsNone));
    map();
}

template <typename T> void LmLinearMemory<T>::releaseGLBuffer()
{
    // CUDA must give the buffer up before GL deletes it: unmap, then unregister, then delete.
    if (isMapped())
    {
        unmap();
    }
    if (_graphicsResource != nullptr)
    {
        LM_CUDA_SAFE_CALL(cudaGraphicsUnregisterResource(_graphicsResource));
        _graphicsResource = nullptr;
    }
    // The buffer was made here and is of no use to anyone once the array is gone.
    if (_bufferObject != 0)
    {
        glDeleteBuffers(1, &_bufferObject);
        _bufferObject = 0;
    }
}

// The member definitions are in this file, so other code can link only against the element types
// listed here. A new type needs a line here and a matching extern declaration in the header.
template class LmLinearMemory<unsigned long long>;
template class LmLinearMemory<uchar4>;
template class LmLinearMemory<unsigned int>;
template class LmLinearMemory<unsigned char>;
template class LmLinearMemory<float>;
template class LmLinearMemory<float4>;

} // namespace SlCore
