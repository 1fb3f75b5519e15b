#pragma once
// The volume's box as an outline of points along its twelve edges, drawn with the library's proxy
// geometry: the points are written once into the proxy geometry's vertex buffer through its CUDA
// registration, and the handler draws them over the frame with the camera's matrices.

#include <apps/lumarith/render/LmRenderCamera.h>

#include <Lumarith/SlUtils/LmProxyGeometryHandler.h>

#include <string>

namespace LmApp
{

class LmModelOutline
{
public:
    // Points on each edge, corners included: twelve edges fill the handler's buffer.
    static constexpr int cPointsPerEdge = SlUtils::LmProxyGeometryHandler::cMaxNbPoints / 12;

    // Creates the vertex buffer and fills it with the edges of the box from the origin to pSize (the volume's
    // box where the camera is); false with pError when CUDA cannot write it.
    bool initialize(std::string& pError, const LmVec3& pSize = {1.0f, 1.0f, 1.0f});
    // Draws over the current framebuffer's pWidth x pHeight viewport, seen by pCamera.
    void draw(const LmRenderCamera& pCamera, unsigned int pWidth, unsigned int pHeight);
    void finalize();

private:
    SlUtils::LmProxyGeometryHandler _handler;
};

} // namespace LmApp
