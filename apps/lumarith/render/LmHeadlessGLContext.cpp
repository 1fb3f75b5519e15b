#include <apps/lumarith/render/LmHeadlessGLContext.h>

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace LmApp
{
namespace
{

// The entry points the graphics code uses beyond OpenGL 1.1.
bool entryPointsLoaded()
{
    return glCreateShader != nullptr && glCreateProgram != nullptr && glGetUniformLocation != nullptr &&
           glGenBuffers != nullptr && glGenVertexArrays != nullptr && glGenFramebuffers != nullptr &&
           glGenRenderbuffers != nullptr && glGetIntegeri_v != nullptr && glGetStringi != nullptr &&
           glProgramUniform1fEXT != nullptr && glUniformSubroutinesuiv != nullptr;
}

} // namespace

LmHeadlessGLContext::LmHeadlessGLContext() : _display(nullptr), _context(nullptr) {}

LmHeadlessGLContext::~LmHeadlessGLContext()
{
    destroy();
}

bool LmHeadlessGLContext::create(std::string& pError)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
    {
        pError = "EGL offers no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || eglInitialize(display, &major, &minor) != EGL_TRUE)
    {
        pError = "no EGL display on the surfaceless platform";
        return false;
    }
    _display = display;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE || extensions == nullptr ||
        std::strstr(extensions, "EGL_KHR_no_config_context") == nullptr)
    {
        pError = "EGL cannot bind the desktop OpenGL API without a configuration (EGL_KHR_no_config_context)";
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        pError = "EGL cannot create an OpenGL 4.5 compatibility-profile context";
        return false;
    }
    _context = context;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
    {
        pError = "the OpenGL context cannot be made current without a surface";
        return false;
    }
    // Debian's GLEW is built for GLX: under EGL it loads the entry points, then reports
    // GLEW_ERROR_NO_GLX_DISPLAY. The entry points are what matter.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    if ((status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) || !entryPointsLoaded())
    {
        pError = std::string("GLEW could not load the OpenGL entry points: ") +
                 reinterpret_cast<const char*>(glewGetErrorString(status));
        return false;
    }
    // Loading may query extensions the old way; start with no error pending.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    return true;
}

void LmHeadlessGLContext::destroy()
{
    if (_display == nullptr)
        return;
    eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (_context != nullptr)
        eglDestroyContext(_display, _context);
    _context = nullptr;
    // The display is left initialised: terminating it unloads the driver, whose own allocations then show
    // to the leak checker as leaks of an unknown module that no suppression can name.
    _display = nullptr;
}

} // namespace LmApp
