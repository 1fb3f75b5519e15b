#pragma once
// A GL vertex buffer of up to 1000 points that CUDA kernels fill through its write-discard
// registration, and the drawing of those points as white dots.

#include <Lumarith/LumarithExport.h>

#include <driver_types.h>

namespace SlUtils
{

class LUMARITH_EXPORT LmProxyGeometryHandler
{
public:
    // Points of 3 floats the vertex buffer holds.
    static constexpr int cMaxNbPoints = 1000;

    LmProxyGeometryHandler();
    virtual ~LmProxyGeometryHandler();

    LmProxyGeometryHandler(const LmProxyGeometryHandler&) = delete;
    LmProxyGeometryHandler& operator=(const LmProxyGeometryHandler&) = delete;

    // Creates the vertex buffer and registers it with CUDA for writing (the CUDA result is not
    // examined); a GL error ends the process with exit status 1. Returns false.
    bool initialize();
    // Unregisters and deletes what exists; safe to call again. Returns false.
    bool finalize();

    // Draws the first getNbPoints() points of the buffer, white, 5 pixels wide.
    void render();

    // The CUDA registration of the vertex buffer, for the kernels to map; null before initialize().
    cudaGraphicsResource_t getGraphicsResource() const { return _cudaGraphicsResource; }
    unsigned int getVertexBuffer() const { return _vertexBuffer; }

    int getNbPoints() const { return _nbPoints; }
    // Number of points render() draws. A value outside 0..cMaxNbPoints would draw past the end of
    // the buffer: it is refused (false) and the count is left as it was.
    bool setNbPoints(int pNbPoints);

protected:
    cudaGraphicsResource_t _cudaGraphicsResource;
    int _nbPoints;
    unsigned int _vertexBuffer;
    unsigned int _indexBuffer;
};

} // namespace SlUtils
