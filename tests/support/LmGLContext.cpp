#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

namespace LmTest
{

namespace
{

bool gpuRequired()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// The entry points the graphics code uses beyond OpenGL 1.1.
bool entryPointsLoaded()
{
    return glCreateShader != nullptr && glCreateProgram != nullptr && glGetUniformLocation != nullptr &&
           glGenBuffers != nullptr && glGenVertexArrays != nullptr && glGenFramebuffers != nullptr &&
           glGenRenderbuffers != nullptr && glGetIntegeri_v != nullptr && glGetStringi != nullptr &&
           glProgramUniform1fEXT != nullptr;
}

} // namespace

LmGLContext& LmGLContext::get()
{
    // Never destroyed: tearing the driver down at exit unloads its libraries before the
    // leak checker runs, which then cannot tell the driver's own memory from ours.
    static LmGLContext* instance = new LmGLContext();
    return *instance;
}

LmGLContext::LmGLContext()
{
    _available = create();
    if (!_available)
    {
        destroy();
    }
}

LmGLContext::~LmGLContext()
{
    destroy();
}

bool LmGLContext::create()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
    {
        _failure = "EGL offers no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
    {
        _failure = "no EGL display on the surfaceless platform";
        return false;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE)
    {
        _failure = "eglInitialize failed on the surfaceless platform";
        return false;
    }
    _display = display;
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
    {
        _failure = "EGL cannot bind the desktop OpenGL API";
        return false;
    }
    // Rendering goes to framebuffer objects only, so the context needs no configuration.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (extensions == nullptr || std::strstr(extensions, "EGL_KHR_no_config_context") == nullptr)
    {
        _failure = "EGL lacks EGL_KHR_no_config_context";
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
    {
        _failure = "EGL cannot create an OpenGL 4.5 compatibility-profile context";
        return false;
    }
    _context = context;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
    {
        _failure = "the OpenGL context cannot be made current without a surface";
        return false;
    }
    // Debian's GLEW is built for GLX: under EGL it loads the entry points, then reports
    // GLEW_ERROR_NO_GLX_DISPLAY. The entry points are what matter.
    glewExperimental = GL_TRUE;
    GLenum status = glewInit();
    if ((status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) || !entryPointsLoaded())
    {
        _failure = std::string("GLEW could not load the OpenGL entry points: ") +
                   reinterpret_cast<const char*>(glewGetErrorString(status));
        return false;
    }
    // Loading may query extensions the old way; start the tests with no error pending.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    return true;
}

void LmGLContext::destroy()
{
    if (_display == nullptr)
    {
        return;
    }
    eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (_context != nullptr)
    {
        eglDestroyContext(_display, _context);
        _context = nullptr;
    }
    eglTerminate(_display);
    eglReleaseThread();
    _display = nullptr;
    _available = false;
}

void LmGLTest::SetUp()
{
    const LmGLContext& context = LmGLContext::get();
    if (context.isAvailable())
    {
        return;
    }
    if (gpuRequired())
    {
        FAIL() << "No OpenGL context for this GL test (CI=true requires one): " << context.failure();
    }
    GTEST_SKIP() << "No OpenGL context: " << context.failure();
}

void LmGLTest::TearDown()
{
    if (!LmGLContext::get().isAvailable())
    {
        return;
    }
    GLenum error = glGetError();
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    // Each kind of error is held once, so a few reads clear them all.
    for (int i = 0; i < 16 && error != GL_NO_ERROR; ++i)
    {
        error = glGetError();
    }
}

} // namespace LmTest
