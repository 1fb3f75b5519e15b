#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/render/LmColormaps.h>
#include <apps/lumarith/render/LmPngWriter.h>
#include <apps/lumarith/render/LmSampleOverlay.h>
#include <apps/lumarith/render/LmViewer.h>

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <GL/glew.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{
namespace
{

// One wheel step brings the eye this much closer to the target.
const float cZoomPerStep = 0.9f;
// The title is rewritten at most this often, so that it does not cost frames.
const double cTitleSeconds = 0.25;

double millisecondsSince(const std::chrono::steady_clock::time_point& pStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pStart).count();
}

// While alive, the library's console lines go nowhere unless they were asked for.
class QuietLibrary
{
public:
    explicit QuietLibrary(bool pVerbose) : _fd(pVerbose ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC))
    {
        if (_fd >= 0)
            _redirect.reset(new LmLibraryOutput(_fd));
    }
    ~QuietLibrary()
    {
        _redirect.reset();
        if (_fd >= 0)
            close(_fd);
    }
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

private:
    int _fd;
    std::unique_ptr<LmLibraryOutput> _redirect;
};

bool exists(const std::string& pPath)
{
    struct stat info;
    return stat(pPath.c_str(), &info) == 0;
}

} // namespace

LmViewer::LmViewer(const LmModelReport& pModel, const Settings& pSettings)
    : _model(pModel), _settings(pSettings), _deviceModel(new LmDeviceModel()),
      _camera(pSettings.eye, pSettings.target, pSettings.up, pSettings.fov), _level(pSettings.level),
      _threads(pSettings.threads), _started(false), _dirty(true), _interacting(false), _overlay(false),
      _outlineAlways(false), _screenshotWanted(false), _screenshotCounter(0), _drag(eNoDrag), _pointerX(0.0),
      _pointerY(0.0), _framesDrawn(0), _totalMilliseconds(0.0)
{
}

LmViewer::~LmViewer()
{
    stop();
}

bool LmViewer::start(std::string& pError)
{
    if (!_deviceModel)
        _deviceModel.reset(new LmDeviceModel());
    if (!_window.create(_settings.width, _settings.height, "lumarith view: " + _settings.name, pError))
        return false;
    _started = true;
    {
        QuietLibrary quiet(_settings.verbose);
        if (!_pipeline.start(_window.width(), _window.height(), _settings.transfer, pError,
                             LmRenderPipeline::eCurrentContext))
            return false;
    }
    if (!loadLevel(_level, pError) || !_outline.initialize(pError, _settings.volume.boxSize()))
        return false;
    _lastTitle = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    updateTitle();
    return true;
}

bool LmViewer::loadLevel(unsigned int pLevel, std::string& pError)
{
    if (!_deviceModel->load(_model, pLevel, pError))
        return false;
    _level = pLevel;
    _dirty = true;
    return true;
}

bool LmViewer::run(const volatile std::sig_atomic_t* pStop, std::string& pError)
{
    while (!_window.closeRequested() && (_settings.frames == 0 || _framesDrawn < _settings.frames) &&
           (pStop == nullptr || *pStop == 0))
        if (!turn(_settings.frames == 0, pError))
            return false;
    return true;
}

bool LmViewer::turn(bool pWait, std::string& pError)
{
    for (const LmViewerWindow::Event& event : _window.events(pWait && !_dirty, cTitleSeconds))
        if (!handle(event, pError))
            return false;
    if (_window.closeRequested())
        return true;
    if ((_dirty || _settings.frames > 0) && !drawFrame(pError))
        return false;
    updateTitle();
    return true;
}

bool LmViewer::handle(const LmViewerWindow::Event& pEvent, std::string& pError)
{
    switch (pEvent.type)
    {
    case LmViewerWindow::Event::eKey:
        if (pEvent.code == GLFW_KEY_ESCAPE && pEvent.pressed)
            _window.requestClose();
        return true;
    case LmViewerWindow::Event::eCharacter:
        return handleCharacter(pEvent.code, pError);
    case LmViewerWindow::Event::eButton:
        if (pEvent.pressed && _drag == eNoDrag)
        {
            const bool pan = pEvent.code == GLFW_MOUSE_BUTTON_RIGHT ||
                             pEvent.code == GLFW_MOUSE_BUTTON_MIDDLE ||
                             (pEvent.modifiers & GLFW_MOD_SHIFT) != 0;
            _drag = pan ? ePanDrag : eOrbitDrag;
            _pointerX = pEvent.x;
            _pointerY = pEvent.y;
            _interacting = true;
        }
        else if (!pEvent.pressed && _drag != eNoDrag)
        {
            _drag = eNoDrag;
            _interacting = false;
            _dirty = true;
        }
        return true;
    case LmViewerWindow::Event::eMotion:
        if (_drag == eOrbitDrag)
            _camera.orbitByDrag(pEvent.x - _pointerX, pEvent.y - _pointerY, _window.height());
        else if (_drag == ePanDrag)
            _camera.panByDrag(pEvent.x - _pointerX, pEvent.y - _pointerY, _window.height());
        _dirty = _dirty || _drag != eNoDrag;
        _pointerX = pEvent.x;
        _pointerY = pEvent.y;
        return true;
    case LmViewerWindow::Event::eScroll:
        _camera.zoom(std::pow(cZoomPerStep, static_cast<float>(pEvent.y)));
        _dirty = true;
        return true;
    case LmViewerWindow::Event::eResize:
        if (pEvent.x >= 1.0 && pEvent.y >= 1.0)
        {
            _pipeline.resize(static_cast<unsigned int>(pEvent.x), static_cast<unsigned int>(pEvent.y));
            _dirty = true;
        }
        return true;
    }
    return true;
}

bool LmViewer::handleCharacter(int pCharacter, std::string& pError)
{
    const unsigned int finest = static_cast<unsigned int>(_model.levels.size()) - 1;
    switch (pCharacter)
    {
    case '+':
    case '=':
        return _level >= finest || loadLevel(_level + 1, pError);
    case '-':
    case '_':
        return _level == 0 || loadLevel(_level - 1, pError);
    case 't':
        reloadTransfer();
        return true;
    case 'c':
        nextColormap();
        break;
    case 'o':
        _overlay = !_overlay;
        break;
    case 'b':
        _outlineAlways = !_outlineAlways;
        break;
    case 'r':
        _camera.reset();
        break;
    case 's':
        _screenshotWanted = true;
        break;
    case 'p':
        SlPerfMon::CUDAPerfMon::get().displayFrame();
        std::cout.flush();
        return true;
    default:
        return true;
    }
    _dirty = true;
    return true;
}

void LmViewer::reloadTransfer()
{
    if (_settings.transferPath.empty())
    {
        printError("no transfer function file to reload (view reads one with --transfer FILE)");
        return;
    }
    std::vector<LmControlPoint> points;
    std::string error;
    if (!LmTransferFunctionText::read(_settings.transferPath, points, error))
    {
        // The function drawn stays; the user fixes the file and presses t again.
        printError(error);
        return;
    }
    _settings.transfer = points;
    _settings.colormap.clear();
    _pipeline.setTransferFunction(points);
    _dirty = true;
}

void LmViewer::nextColormap()
{
    // From the last map, or from a function read from a file, to the first.
    const std::vector<std::string> names = LmColormaps::names();
    const auto at = std::find(names.begin(), names.end(), _settings.colormap);
    _settings.colormap = at == names.end() || at + 1 == names.end() ? names.front() : *(at + 1);
    std::string error;
    if (LmColormaps::points(_settings.colormap, _settings.transfer, error))
        _pipeline.setTransferFunction(_settings.transfer);
}

LmRayCastScene LmViewer::scene() const
{
    LmRayCastScene cast = _deviceModel->scene();
    _settings.volume.apply(cast);
    if (_settings.shade)
        cast.shading = headlightShading();
    return cast;
}

bool LmViewer::drawFrame(std::string& pError)
{
    if (_window.width() == 0 || _window.height() == 0)
        return true;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    _pipeline.setDownscaled(_interacting);
    const LmRenderCamera camera = _camera.camera(_pipeline.width(), _pipeline.height());
    if (!_pipeline.renderFrame(camera, scene(), _settings.background, _threads, pError))
        return false;
    const std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
    present(camera);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        pError = "cannot show the frame in the window (OpenGL error " + std::to_string(error) + ")";
        return false;
    }
    if ((_settings.keepLastImage || _screenshotWanted) && !_window.readPixels(_lastImage, pError))
        return false;
    _window.swapBuffers();
    _times.pipeline = _pipeline.frameTimes();
    _times.display = millisecondsSince(shown);
    _times.total = millisecondsSince(start);
    _times.downscaled = _pipeline.isDownscaled();
    ++_framesDrawn;
    _totalMilliseconds += _times.total;
    _dirty = false;
    if (_frameObserver && !_frameObserver(pError))
        return false;
    // Encoding the image is no part of the frame.
    return !_screenshotWanted || writeScreenshot(pError);
}

void LmViewer::present(const LmRenderCamera& pCamera)
{
    const unsigned int width = _window.width(), height = _window.height();
    const unsigned int frameWidth = _pipeline.width(), frameHeight = _pipeline.height();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _pipeline.frameBuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    // A frame of the window's size is copied as it is; a downscaled one is stretched over the window.
    const bool sameSize = frameWidth == width && frameHeight == height;
    glBlitFramebuffer(0, 0, static_cast<GLint>(frameWidth), static_cast<GLint>(frameHeight), 0, 0,
                      static_cast<GLint>(width), static_cast<GLint>(height), GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (_overlay)
    {
        LmSampleOverlay::compute(scene(), pCamera, frameWidth, frameHeight, _threads, _overlayImage);
        SlPerfMon::CUDAPerfMon::get().displayOverlayGL(_overlayImage.data());
    }
    if (_interacting || _outlineAlways)
        _outline.draw(_camera.camera(width, height), width, height);
}

bool LmViewer::writeScreenshot(std::string& pError)
{
    _screenshotWanted = false;
    std::string path;
    do
    {
        char name[32];
        std::snprintf(name, sizeof name, "-view-%04u.png", ++_screenshotCounter);
        path = _settings.name + name;
    } while (exists(path));
    LmPngWriter image(path);
    if (!image.open(pError) || !image.write(_lastImage.data(), _window.width(), _window.height(), pError) ||
        !image.commit(pError))
        return false;
    std::printf("screenshot: %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}

void LmViewer::updateTitle()
{
    if (millisecondsSince(_lastTitle) < cTitleSeconds * 1000.0 || _framesDrawn == 0)
        return;
    _lastTitle = std::chrono::steady_clock::now();
    char text[256];
    const std::string transfer = !_settings.colormap.empty() ? _settings.colormap
                                 : _settings.transferPath.empty()
                                     ? std::string("grey")
                                     : _settings.transferPath.substr(_settings.transferPath.rfind('/') + 1);
    std::snprintf(text, sizeof text, "lumarith view: %s, level %u of %zu, %s%s, %.1f ms, %.1f fps%s",
                  _settings.name.c_str(), _level, _model.levels.size() - 1, transfer.c_str(),
                  _settings.shade ? ", shaded" : "", _times.total,
                  _times.total > 0.0 ? 1000.0 / _times.total : 0.0, _times.downscaled ? ", half size" : "");
    _window.setTitle(text);
}

void LmViewer::stop()
{
    if (!_started)
        return;
    _started = false;
    _outline.finalize();
    // The model's device memory goes before the device itself.
    _deviceModel.reset();
    {
        QuietLibrary quiet(_settings.verbose);
        _pipeline.stop();
    }
    _window.destroy();
}

} // namespace LmApp
