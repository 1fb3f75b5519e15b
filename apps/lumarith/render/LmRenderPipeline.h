#pragma once
// The library's rendering services driven frame after frame, in the order an application drives them.
// start: the device manager, the library, the performance monitor, an off-screen pass as the colour target,
// the ray map (classical camera) and the interoperability handler with the pass's colour texture in its
// colour output slot, the transfer function bound to the kernel's texture. Each frame, timed by the monitor:
// the ray map for the frame's camera, the mapping, the kernel, the unmapping. A new size, or the downscaled
// size while the view moves, resizes the pass, re-registers the ray map and resizes the monitor. stop
// releases everything in reverse order.
//
// The GL context is a headless one the pipeline makes, or the caller's (a window's) made current before
// start and kept current until stop.

#include <apps/lumarith/render/LmHeadlessGLContext.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <Lumarith/SlRendering/LmGraphicsInteroperabiltyHandler.h>
#include <Lumarith/SlUtils/LmCommonGraphicsPass.h>
#include <Lumarith/SlUtils/LmImageDownscaling.h>
#include <Lumarith/SlUtils/LmRayMap.h>
#include <Lumarith/SlUtils/LmTransferFunction.h>
#include <Lumarith/SlUtils/LmViewFrustumCuller.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LmApp
{

class LmRenderPipeline
{
public:
    enum GLContextSource
    {
        eHeadlessContext, // the pipeline makes a headless context and releases it at stop
        eCurrentContext   // the caller's context, current on the calling thread
    };

    // Host times of the last frame's monitored events, in milliseconds, taken where the monitor starts and
    // stops them.
    struct FrameTimes
    {
        double rayMap = 0.0;
        double map = 0.0;
        double kernel = 0.0;
        double unmap = 0.0;
        double frame = 0.0;
    };

    LmRenderPipeline();
    // Stops what was started.
    ~LmRenderPipeline();

    LmRenderPipeline(const LmRenderPipeline&) = delete;
    LmRenderPipeline& operator=(const LmRenderPipeline&) = delete;

    // Starts everything for a pWidth x pHeight frame with the transfer function of pPoints.
    bool start(unsigned int pWidth, unsigned int pHeight, const std::vector<LmControlPoint>& pPoints,
               std::string& pError, GLContextSource pContext = eHeadlessContext);

    // The full size of the frame; the frame is drawn at half of it (rounded up) while downscaled.
    void resize(unsigned int pWidth, unsigned int pHeight);
    void setDownscaled(bool pDownscaled);
    bool isDownscaled() const { return _downscaled; }
    // Size of the frames drawn now: the full size, or the downscaled one.
    unsigned int width() const;
    unsigned int height() const;

    // Tabulates pPoints into the transfer function and uploads it; the kernel's binding stays.
    void setTransferFunction(const std::vector<LmControlPoint>& pPoints);

    // Renders one frame of pScene seen by pCamera over pBackground on pThreads host threads (0: all cores)
    // into the colour texture. pCamera must be made for the size of the frame drawn now. When the model's
    // unit cube lies outside the view, the kernel is not run: the frame is the background.
    bool renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene, const float4& pBackground,
                     unsigned int pThreads, std::string& pError);
    // The last frame read back from OpenGL: pRgba holds the rows from the top of the image down.
    bool readImage(std::vector<uint8_t>& pRgba, std::string& pError) const;
    // Both, for a single image.
    bool renderFrame(const LmRenderCamera& pCamera, const LmRayCastScene& pScene, const float4& pBackground,
                     unsigned int pThreads, std::vector<uint8_t>& pRgba, std::string& pError);

    const FrameTimes& frameTimes() const { return _times; }
    // The framebuffer whose colour attachment holds the last frame, and that texture (rectangle, RGBA8).
    unsigned int frameBuffer() const;
    unsigned int colourTexture() const;

    // The handler, the pass and the ray map, then the library, then the CUDA device (every device allocation
    // goes with it: release the model first) and the headless GL context. The performance monitor keeps
    // pointers to device buffers that the reset freed, so a process starts one pipeline.
    void stop();

private:
    void applySize();
    void warmUp();
    bool fillBackground(cudaArray_t pColour, const float4& pBackground, std::string& pError) const;

    LmHeadlessGLContext _context;
    bool _ownsContext;
    std::unique_ptr<SlUtils::LmCommonGraphicsPass> _pass;
    std::unique_ptr<SlUtils::LmRayMap> _rayMap;
    std::unique_ptr<SlRendering::LmGraphicsInteroperabiltyHandler> _handler;
    std::unique_ptr<SlUtils::LmTransferFunction> _transfer;
    SlUtils::LmImageDownscaling _downscaling;
    SlUtils::LmViewFrustumCuller _culler;
    unsigned int _width;
    unsigned int _height;
    bool _downscaled;
    bool _libraryStarted;
    FrameTimes _times;
};

} // namespace LmApp
