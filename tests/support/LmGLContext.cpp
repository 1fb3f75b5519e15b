#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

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
    _available = _context.create(_failure);
    if (!_available)
    {
        _context.destroy();
    }
}

LmGLContext::~LmGLContext()
{
    _context.destroy();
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
