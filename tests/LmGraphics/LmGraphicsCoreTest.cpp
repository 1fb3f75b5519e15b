/*
 * Checks the OpenGL report by building the expected text from the same queries on the current
 * context and comparing it literally with what printInfo() prints. A second test makes sure that
 * the report neither adds to nor uses up the context's pending error, which OpenGL clears when it
 * is read.
 */
#include <LmGraphics/LmGraphicsCore.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

using LmGraphics::LmGraphicsCore;

class LmGraphicsCoreGLTest : public LmTest::LmGLTest
{
};

// Needs a current context and a valid name: glGetString returns null on an error, and a
// std::string cannot be built from null.
std::string glText(GLenum pName)
{
    return reinterpret_cast<const char*>(glGetString(pName));
}

TEST_F(LmGraphicsCoreGLTest, PrintInfoReportsTheCurrentContext)
{
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    GLint invocations = 0;
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
    GLint count[3] = {};
    GLint size[3] = {};
    // These limits are indexed, with one value for each of the three work group dimensions.
    for (GLuint i = 0; i < 3; ++i)
    {
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, i, &count[i]);
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size[i]);
    }
    // A failed query would leave its 0 in the expected text, so errors are ruled out before the
    // comparison.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_GT(invocations, 0) << "the test context offers compute shaders";

    // The test context has no NVIDIA memory extension: its figures print as 0.
    std::ostringstream expected;
    expected << "\nGL Vendor : " << glText(GL_VENDOR) << "\nGL Renderer : " << glText(GL_RENDERER)
             << "\nGL Version (string) : " << glText(GL_VERSION) << "\nGL Version (integer) : " << major
             << "." << minor << "\nGLSL Version : " << glText(GL_SHADING_LANGUAGE_VERSION) << "\n"
             << "\nNVIDIA Memory Status\n"
             << "- GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX : 0 kB\n"
             << "- GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX : 0 kB\n"
             << "- GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX : 0 kB\n"
             << "- GL_GPU_MEMORY_INFO_EVICTION_COUNT_NVX : 0\n"
             << "- GL_GPU_MEMORY_INFO_EVICTED_MEMORY_NVX : 0 kB\n"
             << "\nOpenGL Compute Shader features\n"
             << "- GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS : " << invocations << "\n"
             << "- GL_MAX_COMPUTE_WORK_GROUP_COUNT : " << count[0] << " - " << count[1] << " - " << count[2]
             << "\n"
             << "- GL_MAX_COMPUTE_WORK_GROUP_SIZE : " << size[0] << " - " << size[1] << " - " << size[2]
             << "\n";

    LmTest::LmOutputCapture capture;
    LmGraphicsCore::printInfo();
    EXPECT_EQ(capture.out(), expected.str());
    EXPECT_EQ(capture.err(), "");
    // Pins the context version the fixture asks for, which is above 4.3, where compute shaders
    // became part of core OpenGL.
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 5);
}

// On a context without the NVIDIA extension a plain query of its names raises GL_INVALID_ENUM, so
// this guards against the report leaking such an error to its caller.
TEST_F(LmGraphicsCoreGLTest, PrintInfoNeitherRaisesNorClearsGLErrors)
{
    {
        LmTest::LmOutputCapture capture;
        LmGraphicsCore::printInfo();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // An error the caller has not read yet is still there after the report.
    glEnable(0xFFFF);
    {
        LmTest::LmOutputCapture capture;
        LmGraphicsCore::printInfo();
    }
    // The first read returns the error from glEnable and clears it; the second shows that the
    // report added none of its own.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
