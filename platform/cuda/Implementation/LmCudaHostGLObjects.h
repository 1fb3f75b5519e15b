#pragma once
// What a GL name is at this moment, read through queries that raise no GL error whatever the
// name: a buffer and its storage, or level 0 of an image (a texture of a given target or a
// render buffer). Registering and every mapping look again, since the application may delete or
// re-specify its objects at any time.

#include "Implementation/LmCudaHostGLFunctions.h"
#include "Implementation/LmCudaHostGLImageFormat.h"

namespace LmCudaHost
{

// Bytes 0 when the name is not a buffer (or one without storage).
struct BufferState
{
    GLint64 bytes = 0;
    bool mappedByGL = false;
    bool subDataWritable = true; // immutable storage without dynamic updates takes copies only
};

BufferState bufferState(const LmCudaHostGLFunctions& pGL, unsigned int pName);

struct ImageState
{
    bool exists = false; // a texture, or a render buffer for GL_RENDERBUFFER
    bool targetMatches = false;
    GLint width = 0;
    GLint height = 0;
    bool bordered = false;
    bool multisampled = false;
    const LmCudaHostGLImageFormat* format = nullptr; // null: a format CUDA cannot share

    bool isShareable() const
    {
        return exists && targetMatches && width > 0 && height > 0 && !bordered && !multisampled &&
               format != nullptr;
    }
};

ImageState imageState(const LmCudaHostGLFunctions& pGL, unsigned int pName, unsigned int pTarget);

} // namespace LmCudaHost
