#include <tests/Lumarith/SlRendering/LmGLObjects.h>

namespace LmTest
{

LmGLObjects::~LmGLObjects()
{
    glDeleteBuffers(static_cast<GLsizei>(_buffers.size()), _buffers.data());
    glDeleteTextures(static_cast<GLsizei>(_textures.size()), _textures.data());
}

GLuint LmGLObjects::buffer(const std::vector<float>& pValues)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(pValues.size() * sizeof(float)), pValues.data(),
                 GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    _buffers.push_back(name);
    return name;
}

GLuint LmGLObjects::texture(GLint pInternalFormat, int pWidth, int pHeight, GLenum pFormat, GLenum pType,
                            const void* pTexels)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, pInternalFormat, pWidth, pHeight, 0, pFormat, pType, pTexels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    _textures.push_back(name);
    return name;
}

GLuint LmGLObjects::rgba8Texture(int pWidth, int pHeight, const std::vector<std::uint8_t>& pTexels)
{
    return texture(GL_RGBA8, pWidth, pHeight, GL_RGBA, GL_UNSIGNED_BYTE, pTexels.data());
}

GLuint LmGLObjects::r32fTexture(int pWidth, int pHeight, const std::vector<float>& pTexels)
{
    return texture(GL_R32F, pWidth, pHeight, GL_RED, GL_FLOAT, pTexels.data());
}

GLuint LmGLObjects::depthTexture(int pWidth, int pHeight)
{
    return texture(GL_DEPTH_COMPONENT24, pWidth, pHeight, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
}

std::vector<float> LmGLObjects::bufferContents(GLuint pBuffer, size_t pCount)
{
    std::vector<float> values(pCount, 0.0f);
    glBindBuffer(GL_ARRAY_BUFFER, pBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(pCount * sizeof(float)), values.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return values;
}

std::vector<std::uint8_t> LmGLObjects::rgba8Contents(GLuint pTexture, int pWidth, int pHeight)
{
    std::vector<std::uint8_t> texels(static_cast<size_t>(pWidth) * pHeight * 4, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, pTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return texels;
}

} // namespace LmTest
