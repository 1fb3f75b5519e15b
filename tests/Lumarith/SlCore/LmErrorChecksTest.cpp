/*
 * Checks the GL and CUDA error helpers of SlCore by what they print, what they return and how they
 * end the process. checkGLError reports a pending error and returns false, while its exit variant
 * and checkCudaError end the process with status 1 on an error, so these two run in death tests.
 */
#include <Lumarith/SlCore/LmErrorChecks.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>

#include <GL/glew.h>
#include <cuda_runtime_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

class LmErrorChecksGLTest : public LmTest::LmGLTest
{
};

TEST_F(LmErrorChecksGLTest, NoPendingErrorPassesSilently)
{
    LmTest::LmOutputCapture capture;
    EXPECT_TRUE(SlCore::checkGLError("file.cpp", 12));
    capture.stop();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(LmErrorChecksGLTest, PendingErrorIsReportedReadOnceAndReturnsFalse)
{
    glBindTexture(0x1234, 0); // an enum GL does not know: GL_INVALID_ENUM
    LmTest::LmOutputCapture capture;
    const bool passed = SlCore::checkGLError("source/file.cpp", 42);
    capture.stop();
    EXPECT_FALSE(passed);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "GL Error in file 'source/file.cpp' in line 42 :\ninvalid enumerant\n");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the check consumes the error it reports";
}

using LmErrorChecksGLTestDeathTest = LmErrorChecksGLTest;

TEST_F(LmErrorChecksGLTestDeathTest, ExitVariantEndsTheProcessWithStatusOne)
{
    // In this style the child runs the test again from its start, so it sets up its own GL context
    // and does not work on a forked copy of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            glBindTexture(0x1234, 0);
            LM_CHECK_GL_ERROR_OR_EXIT();
        },
        ::testing::ExitedWithCode(1),
        "GL Error in file '.*LmErrorChecksTest.cpp' in line [0-9]+ :\ninvalid enumerant\n");
}

TEST(LmErrorChecksDeathTest, CudaErrorEndsTheProcessWithItsText)
{
    // A fresh process: a fork of a program whose GL driver runs threads trips the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Eq compares the whole error output, so the leading newline counts and nothing may follow the
    // CUDA text. That text comes from the runtime, which keeps the test independent of its
    // wording.
    const std::string expected = std::string("\nCuda error :\n\t- file : 'kernel.cu' \n\t- line 7 : ") +
                                 cudaGetErrorString(cudaErrorMemoryAllocation);
    EXPECT_EXIT(SlCore::checkCudaError(cudaErrorMemoryAllocation, "kernel.cu", 7),
                ::testing::ExitedWithCode(1), ::testing::Eq(expected));
}

TEST(LmErrorChecksTest, CudaSuccessDoesNothing)
{
    LmTest::LmOutputCapture capture;
    // Getting past this call already shows that success does not end the process.
    SlCore::checkCudaError(cudaSuccess, "kernel.cu", 7);
    capture.stop();
    EXPECT_EQ(capture.err(), "");
}

} // namespace
