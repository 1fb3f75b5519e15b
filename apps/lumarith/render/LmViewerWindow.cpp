#include <apps/lumarith/render/LmViewerWindow.h>

#include <GL/glew.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <X11/Xlib.h>

// GLFW's native access to its X window (its own header also pulls in the RandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* pWindow);

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace LmApp
{
namespace
{

// The last error GLFW reported, for the message of a failed start.
std::string gGlfwError;

void onGlfwError(int, const char* pDescription)
{
    gGlfwError = pDescription != nullptr ? pDescription : "";
}

// Another client may destroy the window (a window manager's forced close does): the next request on it
// then fails. Xlib's own handler would end the process; the viewer finishes its frame and stops instead.
volatile bool gWindowGone = false;

int onXError(Display*, XErrorEvent*)
{
    gWindowGone = true;
    return 0;
}

// Losing the connection to the server ends the process, as Xlib requires; in the command's one-line form.
int onXConnectionLost(Display*)
{
    std::fprintf(stderr, "lumarith: the connection to the X display was lost\n");
    std::exit(1);
}

// The entry points beyond OpenGL 1.1 that the pipeline and the viewer draw with.
bool entryPointsLoaded()
{
    return glCreateShader != nullptr && glCreateProgram != nullptr && glGenFramebuffers != nullptr &&
           glBlitFramebuffer != nullptr && glProgramUniform1fEXT != nullptr &&
           glUniformSubroutinesuiv != nullptr && glGenBuffers != nullptr;
}

LmViewerWindow* owner(GLFWwindow* pWindow)
{
    return static_cast<LmViewerWindow*>(glfwGetWindowUserPointer(pWindow));
}

} // namespace

LmViewerWindow::LmViewerWindow() : _window(nullptr), _width(0), _height(0) {}

LmViewerWindow::~LmViewerWindow()
{
    destroy();
}

bool LmViewerWindow::create(unsigned int pWidth, unsigned int pHeight, const std::string& pTitle,
                            std::string& pError)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        pError = "no display: DISPLAY is not set (view opens a window on an X display)";
        return false;
    }
    glfwSetErrorCallback(onGlfwError);
    gGlfwError.clear();
    if (glfwInit() != GLFW_TRUE)
    {
        pError = std::string("no display: cannot open the X display '") + display + "'";
        return false;
    }
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    _window = glfwCreateWindow(static_cast<int>(pWidth), static_cast<int>(pHeight), pTitle.c_str(), nullptr,
                               nullptr);
    if (_window == nullptr)
    {
        pError = std::string("no OpenGL 4.5 compatibility-profile window on the display '") + display +
                 "': " + gGlfwError;
        return false;
    }
    glfwMakeContextCurrent(_window);
    // The frame rate is what the renderer gives; no waiting for the display's refresh.
    glfwSwapInterval(0);
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if (status != GLEW_OK || !entryPointsLoaded())
    {
        pError = std::string("GLEW could not load the OpenGL entry points: ") +
                 reinterpret_cast<const char*>(glewGetErrorString(status));
        return false;
    }
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    gWindowGone = false;
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXConnectionLost);
    int width = 0, height = 0;
    glfwGetFramebufferSize(_window, &width, &height);
    _width = static_cast<unsigned int>(width);
    _height = static_cast<unsigned int>(height);
    glfwSetWindowUserPointer(_window, this);
    glfwSetKeyCallback(_window, onKey);
    glfwSetCharCallback(_window, onCharacter);
    glfwSetMouseButtonCallback(_window, onButton);
    glfwSetCursorPosCallback(_window, onMotion);
    glfwSetScrollCallback(_window, onScroll);
    glfwSetFramebufferSizeCallback(_window, onResize);
    return true;
}

void LmViewerWindow::destroy()
{
    if (_window != nullptr)
    {
        glfwMakeContextCurrent(nullptr);
        // A window already destroyed under the program is gone from the server: only GLFW's side is left.
        glfwDestroyWindow(_window);
        _window = nullptr;
    }
    // GLFW is left initialised, its display open: terminating it unloads the GL driver, whose own allocations
    // then show to the leak checker as leaks of an unknown module that no suppression can name.
    _events.clear();
}

void LmViewerWindow::setTitle(const std::string& pTitle)
{
    if (_window != nullptr && !gWindowGone)
        glfwSetWindowTitle(_window, pTitle.c_str());
}

std::vector<LmViewerWindow::Event> LmViewerWindow::events(bool pWait, double pTimeout)
{
    if (pWait && _events.empty())
        glfwWaitEventsTimeout(pTimeout);
    else
        glfwPollEvents();
    // A window destroyed by another client sends no event that GLFW passes on: asking for it finds out.
    XWindowAttributes attributes;
    if (_window != nullptr && !gWindowGone)
        XGetWindowAttributes(glfwGetX11Display(), glfwGetX11Window(_window), &attributes);
    std::vector<Event> events;
    events.swap(_events);
    return events;
}

bool LmViewerWindow::closeRequested() const
{
    return gWindowGone || (_window != nullptr && glfwWindowShouldClose(_window) == GLFW_TRUE);
}

void LmViewerWindow::requestClose()
{
    if (_window != nullptr)
        glfwSetWindowShouldClose(_window, GLFW_TRUE);
}

bool LmViewerWindow::readPixels(std::vector<uint8_t>& pRgba, std::string& pError) const
{
    std::vector<uint8_t> bottomUp(size_t(_width) * _height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(_width), static_cast<GLsizei>(_height), GL_RGBA, GL_UNSIGNED_BYTE,
                 bottomUp.data());
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        pError = "cannot read the window's image back from OpenGL (error " + std::to_string(error) + ")";
        return false;
    }
    const size_t row = size_t(_width) * 4;
    pRgba.resize(bottomUp.size());
    for (unsigned int y = 0; y < _height; ++y)
        std::memcpy(&pRgba[(_height - 1 - y) * row], &bottomUp[y * row], row);
    return true;
}

void LmViewerWindow::swapBuffers()
{
    if (_window != nullptr && !gWindowGone)
        glfwSwapBuffers(_window);
}

void LmViewerWindow::push(const Event& pEvent)
{
    _events.push_back(pEvent);
}

void LmViewerWindow::onKey(GLFWwindow* pWindow, int pKey, int, int pAction, int pModifiers)
{
    owner(pWindow)->push({Event::eKey, pKey, pAction != GLFW_RELEASE, pModifiers, 0.0, 0.0});
}

void LmViewerWindow::onCharacter(GLFWwindow* pWindow, unsigned int pCodepoint)
{
    owner(pWindow)->push({Event::eCharacter, static_cast<int>(pCodepoint), true, 0, 0.0, 0.0});
}

void LmViewerWindow::onButton(GLFWwindow* pWindow, int pButton, int pAction, int pModifiers)
{
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(pWindow, &x, &y);
    owner(pWindow)->push({Event::eButton, pButton, pAction == GLFW_PRESS, pModifiers, x, y});
}

void LmViewerWindow::onMotion(GLFWwindow* pWindow, double pX, double pY)
{
    owner(pWindow)->push({Event::eMotion, 0, false, 0, pX, pY});
}

void LmViewerWindow::onScroll(GLFWwindow* pWindow, double, double pY)
{
    owner(pWindow)->push({Event::eScroll, 0, false, 0, 0.0, pY});
}

void LmViewerWindow::onResize(GLFWwindow* pWindow, int pWidth, int pHeight)
{
    LmViewerWindow* window = owner(pWindow);
    window->_width = static_cast<unsigned int>(pWidth > 0 ? pWidth : 0);
    window->_height = static_cast<unsigned int>(pHeight > 0 ? pHeight : 0);
    window->push({Event::eResize, 0, false, 0, double(pWidth), double(pHeight)});
}

} // namespace LmApp
