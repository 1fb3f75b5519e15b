#pragma once
// Puts the context's pixel state to its defaults for one copy between an image and client memory
// and restores the application's state afterwards: packing or unpacking parameters, the pixel
// buffer that would redirect the copy, and the scale, bias and colour maps of the compatibility
// profile. Only the values that differ from the defaults are set and put back.

#include "Implementation/LmCudaHostGLFunctions.h"

namespace LmCudaHost
{

class LmCudaHostGLPixelTransfer
{
public:
    enum class Direction
    {
        ePack,  // image to client memory
        eUnpack // client memory to image
    };

    LmCudaHostGLPixelTransfer(const LmCudaHostGLFunctions& pGL, Direction pDirection);
    ~LmCudaHostGLPixelTransfer();

    LmCudaHostGLPixelTransfer(const LmCudaHostGLPixelTransfer&) = delete;
    LmCudaHostGLPixelTransfer& operator=(const LmCudaHostGLPixelTransfer&) = delete;

private:
    static constexpr int cStoreCount = 8;
    static constexpr int cTransferCount = 9;

    const LmCudaHostGLFunctions& _gl;
    const unsigned int* _storeNames;
    GLint _store[cStoreCount] = {};
    GLfloat _transfer[cTransferCount] = {};
    GLenum _bufferTarget;
    GLint _buffer = 0;
};

} // namespace LmCudaHost
