#include <tests/support/LmGLFramebuffer.h>

#include <GL/glew.h>

namespace LmTest
{

LmGLFramebuffer::LmGLFramebuffer(int pWidth, int pHeight) : _width(pWidth), _height(pHeight)
{
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &_previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, _previousViewport);

    glGenRenderbuffers(1, &_colorBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _colorBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, pWidth, pHeight);
    glGenRenderbuffers(1, &_depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, _depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, pWidth, pHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    glGenFramebuffers(1, &_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _depthBuffer);
    glViewport(0, 0, pWidth, pHeight);
}

LmGLFramebuffer::~LmGLFramebuffer()
{
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(_previousFramebuffer));
    glViewport(_previousViewport[0], _previousViewport[1], _previousViewport[2], _previousViewport[3]);
    glDeleteFramebuffers(1, &_framebuffer);
    glDeleteRenderbuffers(1, &_depthBuffer);
    glDeleteRenderbuffers(1, &_colorBuffer);
}

bool LmGLFramebuffer::isComplete() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void LmGLFramebuffer::clear(float pRed, float pGreen, float pBlue, float pAlpha)
{
    glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    glClearColor(pRed, pGreen, pBlue, pAlpha);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

LmGLFramebuffer::Pixel LmGLFramebuffer::pixel(int pX, int pY) const
{
    Pixel value = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(pX, pY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, value.data());
    return value;
}

std::vector<LmGLFramebuffer::Pixel> LmGLFramebuffer::pixels() const
{
    std::vector<Pixel> values(static_cast<size_t>(_width) * static_cast<size_t>(_height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, values.data());
    return values;
}

} // namespace LmTest
