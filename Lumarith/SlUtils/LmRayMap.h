#pragma once
// One primary-ray direction per pixel, rendered by a GLSL program into a floating-point
// rectangle texture that is shared with CUDA, so that a ray caster reads the ray of each pixel.
// The camera frame comes from the current fixed-function model-view and projection matrices.

#include <Lumarith/LumarithExport.h>

#include <cstdint>
#include <string>

namespace SlRendering
{
class LmGraphicsResource;
}

namespace LmGraphics
{
class LmShaderProgram;
}

namespace SlUtils
{

class LUMARITH_EXPORT LmRayMap
{
public:
    // Camera models, each a fragment-shader subroutine of the program.
    enum RayMapType : std::uint32_t
    {
        eClassicalRayMap = 0,
        eFishEyeRayMap,
        eReflectionRayMap,
        eRefractionRayMap,
        eNbRayMapTypes
    };

    LmRayMap();
    // Releases the GL objects, the graphics resource and the shader program.
    virtual ~LmRayMap();

    LmRayMap(const LmRayMap&) = delete;
    LmRayMap& operator=(const LmRayMap&) = delete;

    // Creates the graphics resource, the texture name and the framebuffer; an initialised ray
    // map is finalised first.
    bool initialize();
    // Releases the graphics resource (unmapped and unregistered as needed), the texture and the
    // framebuffer; the shader program is kept.
    bool finalize();

    // Allocates a pWidth x pHeight RGBA 32-bit float texture (initialising the ray map on first
    // use) and registers it read-only with CUDA, replacing an earlier registration. Both sizes
    // must be non-zero.
    void setResolution(unsigned int pWidth, unsigned int pHeight);

    // Builds the program from the two files, replacing (and releasing) an earlier one. False when a
    // file cannot be read or compiled or the program does not link: the shader program prints its
    // messages, this prints getShaderProgramFailure() on the standard output stream, where the ray
    // map's console lines go.
    bool createShaderProgram(const char* pVertexShaderFilename, const char* pFragmentShaderFilename);
    // Why the last createShaderProgram failed, in one line: "<shader file>: <first line of the GL
    // log>" (both files, joined by " and ", when the link failed); empty once a program was built.
    const std::string& getShaderProgramFailure() const { return _shaderProgramFailure; }

    // Renders the ray directions into the texture with the current model-view and projection
    // matrices; the viewport should be the ray map's size. Leaves framebuffer 0 and program 0
    // bound, the matrix mode at model-view and depth testing disabled. Without a built program
    // it draws nothing and says so on the standard output stream.
    void render();

    // The CUDA side of the texture: map it after render() and read it as a CUDA array.
    SlRendering::LmGraphicsResource* getGraphicsResource() { return _graphicsResource; }
    const LmGraphics::LmShaderProgram* getShaderProgram() const { return _shaderProgram; }
    LmGraphics::LmShaderProgram* editShaderProgram() { return _shaderProgram; }

    RayMapType getRayMapType() const { return _rayMapType; }
    void setRayMapType(RayMapType pType) { _rayMapType = pType; }

    unsigned int getRayMap() const { return _rayMap; }
    unsigned int getFrameBuffer() const { return _frameBuffer; }
    unsigned int getWidth() const { return _width; }
    unsigned int getHeight() const { return _height; }

    // Inverse of the column-major 4x4 matrix pMatrix by Gaussian elimination with scaled partial
    // pivoting; the zero matrix when pMatrix is singular.
    static void invertMatrix(const float pMatrix[16], float pInverse[16]);

protected:
    RayMapType _rayMapType;
    unsigned int _rayMap;
    SlRendering::LmGraphicsResource* _graphicsResource;
    bool _isInitialized;
    LmGraphics::LmShaderProgram* _shaderProgram;
    unsigned int _width;
    unsigned int _height;
    unsigned int _frameBuffer;
    std::string _shaderProgramFailure;
};

} // namespace SlUtils
