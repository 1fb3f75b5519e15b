#pragma once
// The OpenGL image formats that can be shared with CUDA, and how each one travels: the CUDA
// channel format of its array and the GL pixel format and type that read and write it unchanged.

#include <driver_types.h>

namespace LmCudaHost
{

struct LmCudaHostGLImageFormat
{
    unsigned int internalFormat;
    // The sized internal format of the same texels, for staging textures of render buffers.
    unsigned int sizedFormat;
    cudaChannelFormatDesc channels;
    unsigned int pixelFormat; // GL_RED, GL_RG, GL_RGBA, GL_RED_INTEGER... for glGetTextureImage
    unsigned int pixelType;   // GL_UNSIGNED_BYTE, GL_HALF_FLOAT, GL_FLOAT...
};

// The entry for a GL internal format, or null when CUDA cannot share images of it (depth,
// stencil, compressed, three-channel, sRGB and packed formats among them).
const LmCudaHostGLImageFormat* findGLImageFormat(unsigned int pInternalFormat);

} // namespace LmCudaHost
