#include "Implementation/LmCudaHostGLImageFormat.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace
{

using LmCudaHost::LmCudaHostGLImageFormat;

constexpr cudaChannelFormatKind cU = cudaChannelFormatKindUnsigned;
constexpr cudaChannelFormatKind cS = cudaChannelFormatKindSigned;
constexpr cudaChannelFormatKind cF = cudaChannelFormatKindFloat;

constexpr cudaChannelFormatDesc one(int pBits, cudaChannelFormatKind pKind)
{
    return cudaChannelFormatDesc{pBits, 0, 0, 0, pKind};
}
constexpr cudaChannelFormatDesc two(int pBits, cudaChannelFormatKind pKind)
{
    return cudaChannelFormatDesc{pBits, pBits, 0, 0, pKind};
}
constexpr cudaChannelFormatDesc four(int pBits, cudaChannelFormatKind pKind)
{
    return cudaChannelFormatDesc{pBits, pBits, pBits, pBits, pKind};
}

// Normalised formats read through textures as floats in [0, 1]; integer formats as integers.
const LmCudaHostGLImageFormat cFormats[] = {
    {GL_RED, GL_R8, one(8, cU), GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG, GL_RG8, two(8, cU), GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA8, four(8, cU), GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R8, GL_R8, one(8, cU), GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG8, two(8, cU), GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA8, four(8, cU), GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R16, GL_R16, one(16, cU), GL_RED, GL_UNSIGNED_SHORT},
    {GL_RG16, GL_RG16, two(16, cU), GL_RG, GL_UNSIGNED_SHORT},
    {GL_RGBA16, GL_RGBA16, four(16, cU), GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_R16F, GL_R16F, one(16, cF), GL_RED, GL_HALF_FLOAT},
    {GL_RG16F, GL_RG16F, two(16, cF), GL_RG, GL_HALF_FLOAT},
    {GL_RGBA16F, GL_RGBA16F, four(16, cF), GL_RGBA, GL_HALF_FLOAT},
    {GL_R32F, GL_R32F, one(32, cF), GL_RED, GL_FLOAT},
    {GL_RG32F, GL_RG32F, two(32, cF), GL_RG, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA32F, four(32, cF), GL_RGBA, GL_FLOAT},
    {GL_R8UI, GL_R8UI, one(8, cU), GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG8UI, GL_RG8UI, two(8, cU), GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8UI, GL_RGBA8UI, four(8, cU), GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R16UI, GL_R16UI, one(16, cU), GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG16UI, GL_RG16UI, two(16, cU), GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA16UI, GL_RGBA16UI, four(16, cU), GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R32UI, GL_R32UI, one(32, cU), GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_RG32UI, GL_RG32UI, two(32, cU), GL_RG_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA32UI, GL_RGBA32UI, four(32, cU), GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {GL_R8I, GL_R8I, one(8, cS), GL_RED_INTEGER, GL_BYTE},
    {GL_RG8I, GL_RG8I, two(8, cS), GL_RG_INTEGER, GL_BYTE},
    {GL_RGBA8I, GL_RGBA8I, four(8, cS), GL_RGBA_INTEGER, GL_BYTE},
    {GL_R16I, GL_R16I, one(16, cS), GL_RED_INTEGER, GL_SHORT},
    {GL_RG16I, GL_RG16I, two(16, cS), GL_RG_INTEGER, GL_SHORT},
    {GL_RGBA16I, GL_RGBA16I, four(16, cS), GL_RGBA_INTEGER, GL_SHORT},
    {GL_R32I, GL_R32I, one(32, cS), GL_RED_INTEGER, GL_INT},
    {GL_RG32I, GL_RG32I, two(32, cS), GL_RG_INTEGER, GL_INT},
    {GL_RGBA32I, GL_RGBA32I, four(32, cS), GL_RGBA_INTEGER, GL_INT},
    // The legacy one- and two-channel formats of the compatibility profile.
    {GL_LUMINANCE, GL_LUMINANCE8, one(8, cU), GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_ALPHA, GL_ALPHA8, one(8, cU), GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_INTENSITY, GL_INTENSITY8, one(8, cU), GL_RED, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8, two(8, cU), GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8, GL_LUMINANCE8, one(8, cU), GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_ALPHA8, GL_ALPHA8, one(8, cU), GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_INTENSITY8, GL_INTENSITY8, one(8, cU), GL_RED, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE8_ALPHA8, two(8, cU), GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE16, GL_LUMINANCE16, one(16, cU), GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_ALPHA16, GL_ALPHA16, one(16, cU), GL_ALPHA, GL_UNSIGNED_SHORT},
    {GL_INTENSITY16, GL_INTENSITY16, one(16, cU), GL_RED, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16_ALPHA16, GL_LUMINANCE16_ALPHA16, two(16, cU), GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16F_ARB, GL_LUMINANCE16F_ARB, one(16, cF), GL_LUMINANCE, GL_HALF_FLOAT},
    {GL_ALPHA16F_ARB, GL_ALPHA16F_ARB, one(16, cF), GL_ALPHA, GL_HALF_FLOAT},
    {GL_INTENSITY16F_ARB, GL_INTENSITY16F_ARB, one(16, cF), GL_RED, GL_HALF_FLOAT},
    {GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA16F_ARB, two(16, cF), GL_LUMINANCE_ALPHA, GL_HALF_FLOAT},
    {GL_LUMINANCE32F_ARB, GL_LUMINANCE32F_ARB, one(32, cF), GL_LUMINANCE, GL_FLOAT},
    {GL_ALPHA32F_ARB, GL_ALPHA32F_ARB, one(32, cF), GL_ALPHA, GL_FLOAT},
    {GL_INTENSITY32F_ARB, GL_INTENSITY32F_ARB, one(32, cF), GL_RED, GL_FLOAT},
    {GL_LUMINANCE_ALPHA32F_ARB, GL_LUMINANCE_ALPHA32F_ARB, two(32, cF), GL_LUMINANCE_ALPHA, GL_FLOAT},
};

} // namespace

namespace LmCudaHost
{

const LmCudaHostGLImageFormat* findGLImageFormat(unsigned int pInternalFormat)
{
    for (const LmCudaHostGLImageFormat& format : cFormats)
    {
        if (format.internalFormat == pInternalFormat)
        {
            return &format;
        }
    }
    return nullptr;
}

} // namespace LmCudaHost
