#pragma once
// An off-screen RGBA8 colour and depth target for GL tests: binds itself with a matching
// viewport, and reads its pixels back so tests can check what was drawn.

#include <array>
#include <cstdint>
#include <vector>

namespace LmTest
{

class LmGLFramebuffer
{
public:
    using Pixel = std::array<std::uint8_t, 4>;

    // Creates and binds the target; the previous framebuffer and viewport come back at the end.
    LmGLFramebuffer(int pWidth, int pHeight);
    ~LmGLFramebuffer();

    LmGLFramebuffer(const LmGLFramebuffer&) = delete;
    LmGLFramebuffer& operator=(const LmGLFramebuffer&) = delete;

    // True when the framebuffer is complete.
    bool isComplete() const;
    // Clears colour to the given value (components in 0..1) and depth to 1.
    void clear(float pRed, float pGreen, float pBlue, float pAlpha);

    // RGBA of the pixel at column pX, row pY (row 0 at the bottom, as OpenGL counts).
    Pixel pixel(int pX, int pY) const;
    // All pixels, row by row from the bottom.
    std::vector<Pixel> pixels() const;

    int width() const { return _width; }
    int height() const { return _height; }

private:
    int _width;
    int _height;
    unsigned int _framebuffer = 0;
    unsigned int _colorBuffer = 0;
    unsigned int _depthBuffer = 0;
    int _previousFramebuffer = 0;
    int _previousViewport[4] = {0, 0, 0, 0};
};

} // namespace LmTest
