#pragma once
// The OpenGL objects of one off-screen render pass: a framebuffer with a colour target (rectangle
// texture or render buffer), a depth-stencil texture, and a pixel-pack buffer of 4 bytes per pixel.
// The buffer steps are virtual so that a derived pass can replace them.

#include <Lumarith/LumarithExport.h>

namespace SlUtils
{

class LUMARITH_EXPORT LmCommonGraphicsPass
{
public:
    // No GL call: the objects are made by initialize().
    LmCommonGraphicsPass();
    virtual ~LmCommonGraphicsPass();

    LmCommonGraphicsPass(const LmCommonGraphicsPass&) = delete;
    LmCommonGraphicsPass& operator=(const LmCommonGraphicsPass&) = delete;

    // Creates the objects for the current size, type and downscaling setting; call it once on a
    // pass without objects, and reset() afterwards.
    virtual void initialize();
    virtual void finalize();
    // Recreates the objects, for example after a change of size or of the downscaling setting.
    virtual void reset();

    unsigned int getColorTexture() const { return _colorTexture; }
    unsigned int getColorRenderBuffer() const { return _colorRenderBuffer; }
    unsigned int getDepthTexture() const { return _depthTexture; }
    // The pixel-pack buffer.
    unsigned int getDepthBuffer() const { return _depthBuffer; }
    unsigned int getFrameBuffer() const { return _frameBuffer; }

    // The size setters only store their values: the objects keep their size until reset().
    int getBufferWidth() const { return _bufferWidth; }
    int getBufferHeight() const { return _bufferHeight; }
    void setBufferWidth(int pWidth) { _bufferWidth = pWidth; }
    void setBufferHeight(int pHeight) { _bufferHeight = pHeight; }
    void setBufferSize(int pWidth, int pHeight);

    // When on, the objects take the downscaling size instead of the buffer size.
    bool hasImageDownscaling() const { return _hasImageDownscaling; }
    void setImageDownscaling(bool pFlag) { _hasImageDownscaling = pFlag; }
    int getImageDownscalingWidth() const { return _imageDownscalingWidth; }
    int getImageDownscalingHeight() const { return _imageDownscalingHeight; }
    void setImageDownscalingWidth(int pWidth) { _imageDownscalingWidth = pWidth; }
    void setImageDownscalingHeight(int pHeight) { _imageDownscalingHeight = pHeight; }
    void setImageDownscalingSize(int pWidth, int pHeight);

    // 0: the colour target is a rectangle texture; any other value: a render buffer.
    unsigned int getType() const { return _type; }
    // A new value rebuilds the objects at once.
    void setType(unsigned int pType);

protected:
    // Each creation step ends the process with exit status 1 on a GL error.
    virtual void initializeBuffers();
    // Deletes the objects that exist and sets their names back to 0.
    virtual void finalizeBuffers();
    virtual void resetBuffers();

    unsigned int _colorTexture;
    unsigned int _colorRenderBuffer;
    unsigned int _depthTexture;
    unsigned int _depthBuffer;
    unsigned int _frameBuffer;
    int _bufferWidth;
    int _bufferHeight;
    bool _hasImageDownscaling;
    int _imageDownscalingWidth;
    int _imageDownscalingHeight;
    unsigned int _type;
};

} // namespace SlUtils
