#pragma once
// The interactive viewer: a window on a checked model, drawn frame after frame through the render pipeline
// (ray map, mapping, kernel, unmapping, each timed by the performance monitor) and shown in the window.
// Left drag orbits, right or shift + left drag pans, the wheel zooms; keys: + and - a finer or coarser
// level, c the next colormap, t reloads the transfer file, o the monitor's overlay, p the monitor's frame
// report, s a screenshot, b the model's outline, r the first camera again, Esc quits. While the pointer
// drags, frames are drawn at half the size and scaled up, with the model's outline; at rest, at full size.
// Frames are drawn when something changes, or every turn when a number of frames is asked for.

#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmModelOutline.h>
#include <apps/lumarith/render/LmOrbitCamera.h>
#include <apps/lumarith/render/LmRenderPipeline.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>
#include <apps/lumarith/render/LmViewerWindow.h>
#include <apps/lumarith/render/LmVolumeView.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace LmApp
{

class LmViewer
{
public:
    struct Settings
    {
        std::string name; // the model's name, for the title and screenshot names
        unsigned int level = 0;
        unsigned int width = 512;
        unsigned int height = 512;
        LmVec3 eye = {0.0f, 0.0f, 0.0f};
        LmVec3 target = {0.5f, 0.5f, 0.5f};
        LmVec3 up = {0.0f, 0.0f, 1.0f};
        float fov = 40.0f;
        std::vector<LmControlPoint> transfer;
        std::string transferPath; // reloaded by the t key; empty: nothing to reload
        std::string colormap;     // the named colormap drawn; empty with a transfer file
        bool shade = false;       // the ray caster's headlight shading
        LmVolumeView volume;      // the model's volume: its world scale and the values the transfer spans
        float4 background = {0.08f, 0.08f, 0.1f, 1.0f};
        unsigned int threads = 0;   // 0: all cores
        unsigned int frames = 0;    // 0: until the window closes
        bool keepLastImage = false; // read each frame back from the window, for lastImage()
        bool verbose = false;       // the library's console lines on stdout
    };

    // Host times of the last frame drawn, in milliseconds: the pipeline's monitored events, then showing it
    // in the window (scaling, overlay, outline) and swapping.
    struct FrameTimes
    {
        LmRenderPipeline::FrameTimes pipeline;
        double display = 0.0;
        double total = 0.0;
        bool downscaled = false;
    };

    // pModel must have passed its checks and outlive the viewer.
    LmViewer(const LmModelReport& pModel, const Settings& pSettings);
    ~LmViewer();

    LmViewer(const LmViewer&) = delete;
    LmViewer& operator=(const LmViewer&) = delete;

    // Opens the window, starts the pipeline and loads the level.
    bool start(std::string& pError);
    // Turns of the loop until the window closes, the frames asked for are drawn or *pStop is set.
    bool run(const volatile std::sig_atomic_t* pStop, std::string& pError);
    // One turn: the pending input, then a frame if anything changed (or always when frames are counted).
    bool turn(bool pWait, std::string& pError);
    // Draws one frame now and shows it.
    bool drawFrame(std::string& pError);
    // The window's last frame, rows from the top (kept only with keepLastImage).
    const std::vector<uint8_t>& lastImage() const { return _lastImage; }
    // Ends the window, the pipeline and the model.
    void stop();

    // Called after every frame, before the next one starts (for the monitor's statistics of each frame); a
    // false result ends the view with its message.
    void setFrameObserver(const std::function<bool(std::string&)>& pObserver) { _frameObserver = pObserver; }

    // For scripted use: the camera, and the drag state that decides the frame's size.
    LmOrbitCamera& editCamera() { return _camera; }
    void setInteracting(bool pInteracting) { _interacting = pInteracting; }
    const FrameTimes& lastFrameTimes() const { return _times; }
    unsigned int framesDrawn() const { return _framesDrawn; }
    double meanFrameMilliseconds() const
    {
        return _framesDrawn > 0 ? _totalMilliseconds / _framesDrawn : 0.0;
    }
    unsigned int windowWidth() const { return _window.width(); }
    unsigned int windowHeight() const { return _window.height(); }
    unsigned int level() const { return _level; }
    unsigned int threads() const { return _threads; }
    bool windowClosed() const { return _window.closeRequested(); }

private:
    enum Drag
    {
        eNoDrag,
        eOrbitDrag,
        ePanDrag
    };

    bool handle(const LmViewerWindow::Event& pEvent, std::string& pError);
    bool handleCharacter(int pCharacter, std::string& pError);
    bool loadLevel(unsigned int pLevel, std::string& pError);
    void reloadTransfer();
    void nextColormap();
    // The loaded level as the kernel casts it, shaded or not.
    LmRayCastScene scene() const;
    bool writeScreenshot(std::string& pError);
    void present(const LmRenderCamera& pCamera);
    void updateTitle();

    const LmModelReport& _model;
    Settings _settings;
    LmViewerWindow _window;
    LmRenderPipeline _pipeline;
    std::unique_ptr<LmDeviceModel> _deviceModel;
    LmModelOutline _outline;
    LmOrbitCamera _camera;
    unsigned int _level;
    unsigned int _threads;
    bool _started;
    bool _dirty;
    bool _interacting;
    bool _overlay;
    bool _outlineAlways;
    bool _screenshotWanted;
    unsigned int _screenshotCounter;
    Drag _drag;
    double _pointerX, _pointerY;
    unsigned int _framesDrawn;
    double _totalMilliseconds;
    FrameTimes _times;
    std::vector<uint8_t> _overlayImage;
    std::vector<uint8_t> _lastImage;
    std::chrono::steady_clock::time_point _lastTitle;
    std::function<bool(std::string&)> _frameObserver;
};

} // namespace LmApp
