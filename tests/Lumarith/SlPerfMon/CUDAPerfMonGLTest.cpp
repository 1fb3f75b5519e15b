#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <Lumarith/SlCore/LmLinearMemory.h>
#include <Lumarith/SlPerfMon/LmKernelTimersArray.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>
#include <tests/Lumarith/SlPerfMon/LmTestMonitor.h>
#include <tests/support/LmGLContext.h>
#include <tests/support/LmGLFramebuffer.h>

#include <GL/glew.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using LmTest::LmGLFramebuffer;
using LmTest::LmTestMonitor;
using SlPerfMon::CUDAPerfMon;

class CUDAPerfMonGLTest : public LmTest::LmGLTest
{
protected:
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
        LmTest::LmGLTest::TearDown();
    }

    // Every byte of the kernel timer array.
    std::vector<unsigned char> kernelTimerBytes()
    {
        const SlCore::LmLinearMemory<unsigned long long>& array = *_monitor.getKernelTimerArray();
        std::vector<unsigned char> bytes(array.getMemorySize());
        cudaMemcpy(bytes.data(), array.getPointer(), bytes.size(), cudaMemcpyDeviceToHost);
        return bytes;
    }

    void fillKernelTimers(int pValue)
    {
        SlCore::LmLinearMemory<unsigned long long>& array = *_monitor.getKernelTimerArray();
        ASSERT_EQ(cudaMemset(array.editPointer(), pValue, array.getMemorySize()), cudaSuccess);
    }

    static GLint integer(GLenum pName)
    {
        GLint value = 0;
        glGetIntegerv(pName, &value);
        return value;
    }

    static std::array<GLfloat, 16> matrix(GLenum pName)
    {
        std::array<GLfloat, 16> values{};
        glGetFloatv(pName, values.data());
        return values;
    }

    LmTestMonitor _monitor;
};

TEST_F(CUDAPerfMonGLTest, FrameResizedAllocatesPerPixelBuffersAndAnEmptyNearestTexture)
{
    const size_t live = LmCudaHost::liveAllocationCount();
    _monitor.frameResized(make_uint2(800, 600));

    const SlCore::LmLinearMemory<unsigned long long>* array = _monitor.getKernelTimerArray();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->getResolution().x, 800u);
    EXPECT_EQ(array->getResolution().y, 600u);
    EXPECT_EQ(array->getResolution().z, 8u);
    EXPECT_EQ(array->getNbElements(), 3840000u);
    EXPECT_EQ(array->getMemorySize(), 30720000u);
    EXPECT_EQ(array->getOptions(), 0u);
    EXPECT_TRUE(LmCudaHost::isDevicePointer(array->getPointer(), 30720000));

    const unsigned char* mask = _monitor.getKernelTimerMask();
    EXPECT_TRUE(LmCudaHost::isDevicePointer(mask, 480000));
    EXPECT_FALSE(LmCudaHost::isDevicePointer(mask, 480001)) << "one byte per pixel";
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), live + 2);

    const GLuint texture = _monitor.overlayTexture();
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_RECTANGLE), 0) << "the texture is unbound again";
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    GLint minFilter = 0;
    GLint magFilter = 0;
    GLint width = -1;
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);
    EXPECT_EQ(width, 0) << "no storage before the first overlay";

    // The same size again still replaces everything, releasing the old buffers.
    _monitor.frameResized(make_uint2(800, 600));
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), live + 2);
    EXPECT_TRUE(LmCudaHost::isDevicePointer(_monitor.getKernelTimerMask(), 480000));
    ASSERT_NE(_monitor.overlayTexture(), 0u);
    if (_monitor.overlayTexture() != texture)
    {
        EXPECT_FALSE(glIsTexture(texture));
    }
}

TEST_F(CUDAPerfMonGLTest, AnEmptyFrameGetsEmptyBuffers)
{
    _monitor.frameResized(make_uint2(0, 0));
    EXPECT_EQ(_monitor.getKernelTimerArray()->getNbElements(), 0u);
    EXPECT_EQ(_monitor.getKernelTimerMask(), nullptr);
    _monitor.startFrame();
    _monitor.startEvent(CUDAPerfMon::sl_rendering, true);
    _monitor.stopEvent(CUDAPerfMon::sl_rendering, true);
    _monitor.stopFrame();
    _monitor.frameResized(make_uint2(3, 2));
    EXPECT_TRUE(LmCudaHost::isDevicePointer(_monitor.getKernelTimerMask(), 6));
}

TEST_F(CUDAPerfMonGLTest, KernelTimersAreClearedByGpuTimedOccurrencesThatAskForIt)
{
    const auto event = CUDAPerfMon::cudakernelRenderStellune;
    _monitor.frameResized(make_uint2(5, 3));
    const std::vector<unsigned char> marked(5 * 3 * 8 * 8, 0xAB);
    const std::vector<unsigned char> cleared(marked.size(), 0);
    fillKernelTimers(0xAB);

    _monitor.startFrame();
    _monitor.startEvent(event, false);
    _monitor.stopEvent(event, true);
    EXPECT_EQ(kernelTimerBytes(), marked) << "without the flag nothing is cleared";
    _monitor.startEvent(event, true);
    _monitor.stopEvent(event, true);
    EXPECT_EQ(kernelTimerBytes(), cleared);

    // Occurrences beyond the 32 that the device times do not clear either.
    for (int i = 2; i < 32; ++i)
    {
        _monitor.startEvent(event, false);
        _monitor.stopEvent(event, false);
    }
    fillKernelTimers(0xAB);
    _monitor.startEvent(event, true);
    _monitor.stopEvent(event, true);
    _monitor.stopFrame();
    EXPECT_EQ(_monitor.counter(event), 32);
    EXPECT_EQ(kernelTimerBytes(), marked);
}

TEST_F(CUDAPerfMonGLTest, DeviceConstantsAreLeftToTheKernels)
{
    EXPECT_EQ(sizeof(SlPerfMon::k_timersArray), 40u);
    EXPECT_EQ(sizeof(SlPerfMon::k_timersMask), 8u);
    _monitor.frameResized(make_uint2(4, 4));
    _monitor.startFrame();
    _monitor.startEvent(CUDAPerfMon::sl_rendering, true);
    _monitor.stopEvent(CUDAPerfMon::sl_rendering, true);
    _monitor.stopFrame();
    const SlPerfMon::LmKernelTimersArray untouched{};
    EXPECT_EQ(SlPerfMon::k_timersArray.pointer, untouched.pointer);
    EXPECT_EQ(SlPerfMon::k_timersArray.resolution[0], 0u);
    EXPECT_EQ(SlPerfMon::k_timersArray.pitch, 0u);
    EXPECT_EQ(SlPerfMon::k_timersMask, nullptr);
}

using CUDAPerfMonGLDeathTest = CUDAPerfMonGLTest;

TEST_F(CUDAPerfMonGLDeathTest, FailedDeviceCallsOfTheBuffersEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* function;
        unsigned int nth;
        const char* file;
        int resizesBefore;
        bool clearKernelTimers;
    };
    // Releases come first, array before mask; then allocations, array before mask.
    const Case cases[] = {
        {"cudaMalloc", 1, "LmLinearMemory.cpp", 0, false}, {"cudaMalloc", 2, "CUDAPerfMon.cpp", 0, false},
        {"cudaFree", 1, "LmLinearMemory.cpp", 1, false},   {"cudaFree", 2, "CUDAPerfMon.cpp", 1, false},
        {"cudaMalloc", 1, "LmLinearMemory.cpp", 1, false}, {"cudaMemset", 1, "LmLinearMemory.cpp", 1, true},
    };
    const std::string text = cudaGetErrorString(cudaErrorMemoryAllocation);
    for (const Case& c : cases)
    {
        EXPECT_EXIT(
            {
                for (int i = 0; i < c.resizesBefore; ++i)
                {
                    _monitor.frameResized(make_uint2(16, 16));
                }
                LmCudaHost::failCall(c.function, c.nth, cudaErrorMemoryAllocation);
                if (c.clearKernelTimers)
                {
                    _monitor.startFrame();
                    _monitor.startEvent(CUDAPerfMon::frame, true);
                }
                else
                {
                    _monitor.frameResized(make_uint2(16, 16));
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            ::testing::AllOf(::testing::StartsWith("\nCuda error :\n\t- file : '"),
                             ::testing::HasSubstr(std::string(c.file) + "' \n\t- line "),
                             ::testing::EndsWith(" : " + text)))
            << c.function << " #" << c.nth << " after " << c.resizesBefore << " resizes";
    }
}

class CUDAPerfMonOverlayGLTest : public CUDAPerfMonGLTest
{
protected:
    // A width that is no multiple of 4 catches rows read with the default unpack alignment.
    static constexpr int cWidth = 10;
    static constexpr int cHeight = 6;

    static unsigned char byteAt(int pRow, int pColumn)
    {
        return static_cast<unsigned char>(10 + 20 * pRow + 3 * pColumn);
    }

    static std::vector<unsigned char> image()
    {
        std::vector<unsigned char> bytes;
        for (int row = 0; row < cHeight; ++row)
        {
            for (int column = 0; column < cWidth; ++column)
            {
                bytes.push_back(byteAt(row, column));
            }
        }
        return bytes;
    }

    // Checks every pixel against the image, drawn with alpha pAlpha, blended over the clear colour.
    static void expectOverlay(const LmGLFramebuffer& pTarget, float pAlpha,
                              const LmGLFramebuffer::Pixel& pBackground)
    {
        for (int y = 0; y < cHeight; ++y)
        {
            for (int x = 0; x < cWidth; ++x)
            {
                // Image row 0 lies along the top of the viewport, the last GL row.
                const float source[4] = {float(byteAt(cHeight - 1 - y, x)), 0.0f, 0.0f, 255.0f * pAlpha};
                const LmGLFramebuffer::Pixel pixel = pTarget.pixel(x, y);
                for (int channel = 0; channel < 4; ++channel)
                {
                    // Every channel, alpha too, is blended by the source alpha.
                    const float expected =
                        source[channel] * pAlpha + float(pBackground[channel]) * (1.0f - pAlpha);
                    EXPECT_NEAR(float(pixel[channel]), expected, 2.0f)
                        << "pixel " << x << ", " << y << " channel " << channel;
                }
            }
        }
    }
};

TEST_F(CUDAPerfMonOverlayGLTest, ImageRowZeroIsDrawnAtTheTopBlendedByTheAlphaOfTheCurrentColour)
{
    LmGLFramebuffer target(cWidth, cHeight);
    ASSERT_TRUE(target.isComplete());
    _monitor.frameResized(make_uint2(cWidth, cHeight));
    const std::vector<unsigned char> bytes = image();
    const LmGLFramebuffer::Pixel background = {0, 128, 255, 255};

    target.clear(0.0f, 128.0f / 255.0f, 1.0f, 1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    _monitor.displayOverlayGL(bytes.data());
    expectOverlay(target, 1.0f, background);

    target.clear(0.0f, 128.0f / 255.0f, 1.0f, 1.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 0.5f);
    _monitor.displayOverlayGL(bytes.data());
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    expectOverlay(target, 0.5f, background);
}

// Afterwards the matrices and the pixel store are the caller's again, and texturing and blending are in the
// documented state whatever the caller had: off, nothing bound, the overlay's blend function.
TEST_F(CUDAPerfMonOverlayGLTest, LeavesTheCallersMatricesAndTheDocumentedTextureAndBlendState)
{
    LmGLFramebuffer target(cWidth, cHeight);
    _monitor.frameResized(make_uint2(cWidth, cHeight));
    const std::vector<unsigned char> bytes = image();
    GLuint callersTexture = 0;
    glGenTextures(1, &callersTexture);

    for (bool callerBlendsAndTextures : {false, true})
    {
        SCOPED_TRACE(callerBlendsAndTextures ? "caller blends and textures" : "caller's defaults");
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glScalef(0.5f, 0.25f, 1.0f);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glTranslatef(0.75f, 0.0f, 0.0f);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        if (callerBlendsAndTextures)
        {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            glEnable(GL_TEXTURE_RECTANGLE);
            glBindTexture(GL_TEXTURE_RECTANGLE, callersTexture);
        }
        const std::array<GLfloat, 16> modelview = matrix(GL_MODELVIEW_MATRIX);
        const std::array<GLfloat, 16> projection = matrix(GL_PROJECTION_MATRIX);
        const GLint modelviewDepth = integer(GL_MODELVIEW_STACK_DEPTH);
        const GLint projectionDepth = integer(GL_PROJECTION_STACK_DEPTH);

        target.clear(0.0f, 0.0f, 0.0f, 1.0f);
        _monitor.displayOverlayGL(bytes.data());
        expectOverlay(target, 1.0f, {0, 0, 0, 255});

        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), modelview);
        EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), modelviewDepth);
        glMatrixMode(GL_PROJECTION);
        EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), projection);
        EXPECT_EQ(integer(GL_PROJECTION_STACK_DEPTH), projectionDepth);
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_RECTANGLE), GL_FALSE);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_RECTANGLE), 0);
        EXPECT_EQ(integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
        EXPECT_EQ(integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), GL_SRC_ALPHA);
        EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 8);

        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDisable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_TEXTURE_RECTANGLE);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    }
    glDeleteTextures(1, &callersTexture);
}

TEST_F(CUDAPerfMonOverlayGLTest, NothingIsDrawnBeforeTheFirstFrameResized)
{
    LmGLFramebuffer target(cWidth, cHeight);
    target.clear(0.0f, 0.0f, 1.0f, 1.0f);
    const std::vector<unsigned char> bytes = image();
    _monitor.displayOverlayGL(bytes.data());
    for (const LmGLFramebuffer::Pixel& pixel : target.pixels())
    {
        EXPECT_EQ(pixel, (LmGLFramebuffer::Pixel{0, 0, 255, 255}));
    }
}

} // namespace
