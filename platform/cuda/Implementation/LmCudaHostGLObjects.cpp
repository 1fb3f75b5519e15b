#include "Implementation/LmCudaHostGLObjects.h"

namespace
{

using LmCudaHost::ImageState;
using LmCudaHost::LmCudaHostGLFunctions;

const GLenum cTextureTargets[] = {GL_TEXTURE_1D,
                                  GL_TEXTURE_2D,
                                  GL_TEXTURE_3D,
                                  GL_TEXTURE_1D_ARRAY,
                                  GL_TEXTURE_2D_ARRAY,
                                  GL_TEXTURE_RECTANGLE,
                                  GL_TEXTURE_CUBE_MAP,
                                  GL_TEXTURE_CUBE_MAP_ARRAY,
                                  GL_TEXTURE_BUFFER,
                                  GL_TEXTURE_2D_MULTISAMPLE,
                                  GL_TEXTURE_2D_MULTISAMPLE_ARRAY};
const GLenum cTextureBindings[] = {GL_TEXTURE_BINDING_1D,
                                   GL_TEXTURE_BINDING_2D,
                                   GL_TEXTURE_BINDING_3D,
                                   GL_TEXTURE_BINDING_1D_ARRAY,
                                   GL_TEXTURE_BINDING_2D_ARRAY,
                                   GL_TEXTURE_BINDING_RECTANGLE,
                                   GL_TEXTURE_BINDING_CUBE_MAP,
                                   GL_TEXTURE_BINDING_CUBE_MAP_ARRAY,
                                   GL_TEXTURE_BINDING_BUFFER,
                                   GL_TEXTURE_BINDING_2D_MULTISAMPLE,
                                   GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY};
constexpr int cTargetCount = int(sizeof(cTextureTargets) / sizeof(cTextureTargets[0]));

// The target a texture was created with. Not every driver answers GL_TEXTURE_TARGET in a
// compatibility context, and binding to a wrong target raises an error, so the texture is bound
// with glBindTextures, which picks its target by itself, on the last texture unit; that unit's
// binding and the active unit are restored afterwards.
GLenum textureTarget(const LmCudaHostGLFunctions& pGL, GLuint pTexture)
{
    GLint active = 0;
    GLint units = 0;
    pGL.getIntegerv(GL_ACTIVE_TEXTURE, &active);
    pGL.getIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    const GLuint unit = GLuint(units > 0 ? units - 1 : 0);
    pGL.activeTexture(GL_TEXTURE0 + unit);
    GLint before[cTargetCount] = {};
    for (int i = 0; i < cTargetCount; ++i)
    {
        pGL.getIntegerv(cTextureBindings[i], &before[i]);
    }
    pGL.bindTextures(unit, 1, &pTexture);
    GLenum target = GL_NONE;
    for (int i = 0; i < cTargetCount && target == GL_NONE; ++i)
    {
        GLint after = 0;
        pGL.getIntegerv(cTextureBindings[i], &after);
        if (GLuint(after) == pTexture)
        {
            target = cTextureTargets[i];
            pGL.bindTexture(target, GLuint(before[i]));
        }
    }
    pGL.activeTexture(GLenum(active));
    return target;
}

ImageState renderbufferState(const LmCudaHostGLFunctions& pGL, unsigned int pName)
{
    ImageState state;
    if (pName == 0 || pGL.isRenderbuffer(pName) != GL_TRUE)
    {
        return state;
    }
    state.exists = true;
    state.targetMatches = true;
    GLint internalFormat = 0;
    GLint samples = 0;
    pGL.getNamedRenderbufferParameteriv(pName, GL_RENDERBUFFER_WIDTH, &state.width);
    pGL.getNamedRenderbufferParameteriv(pName, GL_RENDERBUFFER_HEIGHT, &state.height);
    pGL.getNamedRenderbufferParameteriv(pName, GL_RENDERBUFFER_INTERNAL_FORMAT, &internalFormat);
    pGL.getNamedRenderbufferParameteriv(pName, GL_RENDERBUFFER_SAMPLES, &samples);
    state.multisampled = samples > 0;
    state.format = LmCudaHost::findGLImageFormat(unsigned(internalFormat));
    return state;
}

ImageState textureState(const LmCudaHostGLFunctions& pGL, unsigned int pName, unsigned int pTarget)
{
    ImageState state;
    if (pName == 0 || pGL.isTexture(pName) != GL_TRUE)
    {
        return state;
    }
    state.exists = true;
    state.targetMatches = textureTarget(pGL, pName) == pTarget;
    if (!state.targetMatches)
    {
        return state;
    }
    GLint internalFormat = 0;
    pGL.getTextureLevelParameteriv(pName, 0, GL_TEXTURE_WIDTH, &state.width);
    pGL.getTextureLevelParameteriv(pName, 0, GL_TEXTURE_HEIGHT, &state.height);
    pGL.getTextureLevelParameteriv(pName, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    if (pGL.compatibilityProfile)
    {
        GLint border = 0;
        pGL.getTextureLevelParameteriv(pName, 0, GL_TEXTURE_BORDER, &border);
        state.bordered = border != 0;
    }
    state.format = LmCudaHost::findGLImageFormat(unsigned(internalFormat));
    return state;
}

} // namespace

namespace LmCudaHost
{

BufferState bufferState(const LmCudaHostGLFunctions& pGL, unsigned int pName)
{
    BufferState state;
    if (pName == 0 || pGL.isBuffer(pName) != GL_TRUE)
    {
        return state;
    }
    pGL.getNamedBufferParameteri64v(pName, GL_BUFFER_SIZE, &state.bytes);
    GLint mapped = GL_FALSE;
    pGL.getNamedBufferParameteriv(pName, GL_BUFFER_MAPPED, &mapped);
    state.mappedByGL = mapped != GL_FALSE;
    GLint immutable = GL_FALSE;
    pGL.getNamedBufferParameteriv(pName, GL_BUFFER_IMMUTABLE_STORAGE, &immutable);
    if (immutable != GL_FALSE)
    {
        GLint storageFlags = 0;
        pGL.getNamedBufferParameteriv(pName, GL_BUFFER_STORAGE_FLAGS, &storageFlags);
        state.subDataWritable = (storageFlags & GL_DYNAMIC_STORAGE_BIT) != 0;
    }
    return state;
}

ImageState imageState(const LmCudaHostGLFunctions& pGL, unsigned int pName, unsigned int pTarget)
{
    return pTarget == GL_RENDERBUFFER ? renderbufferState(pGL, pName) : textureState(pGL, pName, pTarget);
}

} // namespace LmCudaHost
