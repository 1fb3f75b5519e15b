#include <Lumarith/SlUtils/LmCommonGraphicsPass.h>

#include <Lumarith/SlCore/LmErrorChecks.h>

#include <GL/glew.h>

namespace SlUtils
{

namespace
{

// Nearest sampling without wrapping, for the pass's rectangle textures.
void setRectangleTextureParameters()
{
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void deleteTexture(unsigned int& pTexture)
{
    if (pTexture != 0)
    {
        glDeleteTextures(1, &pTexture);
        pTexture = 0;
    }
}

} // namespace

LmCommonGraphicsPass::LmCommonGraphicsPass()
    : _colorTexture(0), _colorRenderBuffer(0), _depthTexture(0), _depthBuffer(0), _frameBuffer(0),
      _bufferWidth(1), _bufferHeight(1), _hasImageDownscaling(false), _imageDownscalingWidth(512),
      _imageDownscalingHeight(512), _type(0)
{
}

LmCommonGraphicsPass::~LmCommonGraphicsPass()
{
    // A derived pass is already destroyed here, so this releases this class's objects only.
    finalize();
}

void LmCommonGraphicsPass::initialize()
{
    initializeBuffers();
}

void LmCommonGraphicsPass::finalize()
{
    finalizeBuffers();
}

void LmCommonGraphicsPass::reset()
{
    resetBuffers();
}

void LmCommonGraphicsPass::setBufferSize(int pWidth, int pHeight)
{
    _bufferWidth = pWidth;
    _bufferHeight = pHeight;
}

void LmCommonGraphicsPass::setImageDownscalingSize(int pWidth, int pHeight)
{
    _imageDownscalingWidth = pWidth;
    _imageDownscalingHeight = pHeight;
}

void LmCommonGraphicsPass::setType(unsigned int pType)
{
    if (pType != _type)
    {
        _type = pType;
        resetBuffers();
    }
}

void LmCommonGraphicsPass::initializeBuffers()
{
    const int width = _hasImageDownscaling ? _imageDownscalingWidth : _bufferWidth;
    const int height = _hasImageDownscaling ? _imageDownscalingHeight : _bufferHeight;

    if (_type == 0)
    {
        glGenTextures(1, &_colorTexture);
        glBindTexture(GL_TEXTURE_RECTANGLE, _colorTexture);
        setRectangleTextureParameters();
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    else
    {
        glGenRenderbuffers(1, &_colorRenderBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, _colorRenderBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    LM_CHECK_GL_ERROR_OR_EXIT();

    glGenBuffers(1, &_depthBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, _depthBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(width) * GLsizeiptr(height) * 4, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();

    glGenTextures(1, &_depthTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE, _depthTexture);
    setRectangleTextureParameters();
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();

    glGenFramebuffers(1, &_frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, _frameBuffer);
    if (_type == 0)
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, _colorTexture, 0);
    }
    else
    {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorRenderBuffer);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_RECTANGLE, _depthTexture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_RECTANGLE, _depthTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    LM_CHECK_GL_ERROR_OR_EXIT();
}

void LmCommonGraphicsPass::finalizeBuffers()
{
    if (_depthBuffer != 0)
    {
        glDeleteBuffers(1, &_depthBuffer);
        _depthBuffer = 0;
    }
    deleteTexture(_depthTexture);
    deleteTexture(_colorTexture);
    if (_colorRenderBuffer != 0)
    {
        glDeleteRenderbuffers(1, &_colorRenderBuffer);
        _colorRenderBuffer = 0;
    }
    if (_frameBuffer != 0)
    {
        glDeleteFramebuffers(1, &_frameBuffer);
        _frameBuffer = 0;
    }
}

void LmCommonGraphicsPass::resetBuffers()
{
    finalizeBuffers();
    initializeBuffers();
}

} // namespace SlUtils
