#pragma once
// GL buffers and rectangle textures for the sharing tests, made with given contents and deleted
// with the holder, plus read-backs of what GL holds after CUDA work.

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace LmTest
{

class LmGLObjects
{
public:
    LmGLObjects() = default;
    ~LmGLObjects();

    LmGLObjects(const LmGLObjects&) = delete;
    LmGLObjects& operator=(const LmGLObjects&) = delete;

    GLuint buffer(const std::vector<float>& pValues);
    // A GL_TEXTURE_RECTANGLE of level 0 only, filled from pTexels (pWidth x pHeight, row 0 first).
    GLuint rgba8Texture(int pWidth, int pHeight, const std::vector<std::uint8_t>& pTexels);
    GLuint r32fTexture(int pWidth, int pHeight, const std::vector<float>& pTexels);
    GLuint depthTexture(int pWidth, int pHeight);

    static std::vector<float> bufferContents(GLuint pBuffer, size_t pCount);
    static std::vector<std::uint8_t> rgba8Contents(GLuint pTexture, int pWidth, int pHeight);

private:
    GLuint texture(GLint pInternalFormat, int pWidth, int pHeight, GLenum pFormat, GLenum pType,
                   const void* pTexels);

    std::vector<GLuint> _buffers;
    std::vector<GLuint> _textures;
};

} // namespace LmTest
