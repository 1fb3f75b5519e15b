#pragma once
// One frame of the library's rendering services, in the order an application drives them: a headless GL
// context, the device manager, the library, the performance monitor, an off-screen pass as the colour
// target, the ray map (classical camera) and the interoperability handler with the pass's colour texture in
// its colour output slot, the transfer function bound to the kernel's texture; then the frame, timed by the
// monitor around the ray map, the mapping, the kernel and the unmapping; and the stop in reverse order.

#include <apps/lumarith/render/LmHeadlessGLContext.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <Lumarith/SlRendering/LmGraphicsInteroperabiltyHandler.h>
#include <Lumarith/SlUtils/LmCommonGraphicsPass.h>
#include <Lumarith/SlUtils/LmRayMap.h>
#include <Lumarith/SlUtils/LmTransferFunction.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LmApp
{

class LmRenderPipeline
{
public:
    LmRenderPipeline();
    // Stops what was started.
    ~LmRenderPipeline();

    LmRenderPipeline(const LmRenderPipeline&) = delete;
    LmRenderPipeline& operator=(const LmRenderPipeline&) = delete;

    // Starts everything for a pWidth x pHeight frame with the transfer function of pPoints.
    bool start(unsigned int pWidth, unsigned int pHeight, const std::vector<LmControlPoint>& pPoints,
               std::string& pError);
    // Renders one frame of pScene seen by pCamera over pBackground on pThreads host threads (0: all cores)
    // and reads it back: pRgba holds the rows from the top of the image down.
    bool renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene, const float4& pBackground,
                     unsigned int pThreads, std::vector<uint8_t>& pRgba, std::string& pError);
    // The handler, the pass and the ray map, then the library, then the CUDA device (every device allocation
    // goes with it: release the model first) and the GL context.
    void stop();

private:
    LmHeadlessGLContext _context;
    std::unique_ptr<SlUtils::LmCommonGraphicsPass> _pass;
    std::unique_ptr<SlUtils::LmRayMap> _rayMap;
    std::unique_ptr<SlRendering::LmGraphicsInteroperabiltyHandler> _handler;
    std::unique_ptr<SlUtils::LmTransferFunction> _transfer;
    unsigned int _width;
    unsigned int _height;
    bool _libraryStarted;
};

} // namespace LmApp
