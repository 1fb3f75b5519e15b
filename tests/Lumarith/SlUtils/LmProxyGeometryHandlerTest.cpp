#include <Lumarith/SlUtils/LmProxyGeometryHandler.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmGLFramebuffer.h>

#include <GL/glew.h>
#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

using SlUtils::LmProxyGeometryHandler;

constexpr int cSize = 64;
const LmTest::LmGLFramebuffer::Pixel cWhite = {255, 255, 255, 255};
const LmTest::LmGLFramebuffer::Pixel cBlack = {0, 0, 0, 255};

class LmProxyGeometryHandlerGLTest : public LmTest::LmGLTest
{
protected:
    void TearDown() override
    {
        // render() leaves its colour and point size behind.
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glPointSize(1.0f);
        LmTest::LmGLTest::TearDown();
    }
};

// Normalised device coordinate of the centre of pixel pIndex (identity matrices).
float pixelCentre(int pIndex)
{
    return (pIndex + 0.5f) * 2.0f / cSize - 1.0f;
}

// Writes pPoints into the handler's buffer the way a kernel reaches it: map, mapped pointer, copy.
void writeThroughCuda(LmProxyGeometryHandler& pHandler, const std::vector<float>& pPoints)
{
    cudaGraphicsResource_t resource = pHandler.getGraphicsResource();
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    void* devicePointer = nullptr;
    size_t size = 0;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&devicePointer, &size, resource), cudaSuccess);
    EXPECT_EQ(size, size_t(12000));
    ASSERT_EQ(
        cudaMemcpy(devicePointer, pPoints.data(), pPoints.size() * sizeof(float), cudaMemcpyHostToDevice),
        cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
}

size_t whitePixels(const LmTest::LmGLFramebuffer& pTarget)
{
    size_t count = 0;
    for (const LmTest::LmGLFramebuffer::Pixel& pixel : pTarget.pixels())
    {
        count += pixel == cWhite ? 1 : 0;
    }
    return count;
}

TEST_F(LmProxyGeometryHandlerGLTest, InitializeMakesARegisteredBufferOfAThousandPoints)
{
    LmProxyGeometryHandler handler;
    EXPECT_EQ(handler.getVertexBuffer(), 0u);
    EXPECT_EQ(handler.getGraphicsResource(), nullptr);
    EXPECT_FALSE(handler.initialize());
    const GLuint buffer = handler.getVertexBuffer();
    ASSERT_TRUE(glIsBuffer(buffer));
    GLint size = 0, usage = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 12000);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);

    // Registered for writing only: the mapping hands out the emulation's write-discard filler, not
    // the buffer's contents.
    cudaGraphicsResource_t resource = handler.getGraphicsResource();
    ASSERT_NE(resource, nullptr);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    void* devicePointer = nullptr;
    size_t mappedSize = 0;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&devicePointer, &mappedSize, resource), cudaSuccess);
    EXPECT_EQ(mappedSize, size_t(12000));
    unsigned char first = 0;
    ASSERT_EQ(cudaMemcpy(&first, devicePointer, 1, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(first, LmCudaHost::cWriteDiscardFill);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
}

TEST_F(LmProxyGeometryHandlerGLTest, PointsWrittenThroughCudaAreDrawnWhite)
{
    LmProxyGeometryHandler handler;
    handler.initialize();
    // Four points; only the first three are drawn.
    const std::array<int, 2> pixels[4] = {{10, 10}, {40, 20}, {20, 50}, {55, 55}};
    std::vector<float> points;
    for (const std::array<int, 2>& pixel : pixels)
    {
        points.insert(points.end(), {pixelCentre(pixel[0]), pixelCentre(pixel[1]), 0.0f});
    }
    writeThroughCuda(handler, points);
    ASSERT_TRUE(handler.setNbPoints(3));

    LmTest::LmGLFramebuffer target(cSize, cSize);
    target.clear(0, 0, 0, 1);
    glColor3f(1.0f, 0.0f, 0.0f);
    handler.render();
    for (int point = 0; point < 3; ++point)
    {
        EXPECT_EQ(target.pixel(pixels[point][0], pixels[point][1]), cWhite) << "point " << point;
        EXPECT_EQ(target.pixel(pixels[point][0] + 2, pixels[point][1] - 2), cWhite) << "5 pixels wide";
        EXPECT_EQ(target.pixel(pixels[point][0] + 3, pixels[point][1]), cBlack) << "not 7 pixels wide";
    }
    EXPECT_EQ(target.pixel(pixels[3][0], pixels[3][1]), cBlack) << "only _nbPoints points are drawn";
    EXPECT_EQ(whitePixels(target), size_t(3 * 25));

    GLfloat pointSize = 0;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    EXPECT_EQ(pointSize, 5.0f);
    GLint arrayBuffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    EXPECT_EQ(arrayBuffer, 0);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(LmProxyGeometryHandlerGLTest, HandlerWithoutBufferOrCountDrawsNothing)
{
    LmTest::LmGLFramebuffer target(cSize, cSize);
    target.clear(0, 0, 0, 1);

    LmProxyGeometryHandler fresh;
    fresh.render();
    LmProxyGeometryHandler counted;
    ASSERT_TRUE(counted.setNbPoints(10));
    counted.render(); // no buffer yet: must not read client memory
    LmProxyGeometryHandler initialised;
    initialised.initialize();
    initialised.render(); // no point set
    EXPECT_EQ(whitePixels(target), 0u);
}

TEST_F(LmProxyGeometryHandlerGLTest, PointCountMustFitTheBuffer)
{
    LmProxyGeometryHandler handler;
    EXPECT_EQ(handler.getNbPoints(), 0);
    EXPECT_TRUE(handler.setNbPoints(1000));
    EXPECT_EQ(handler.getNbPoints(), 1000);
    EXPECT_FALSE(handler.setNbPoints(1001));
    EXPECT_FALSE(handler.setNbPoints(-1));
    EXPECT_EQ(handler.getNbPoints(), 1000);
    EXPECT_TRUE(handler.setNbPoints(0));
    EXPECT_EQ(handler.getNbPoints(), 0);
}

TEST_F(LmProxyGeometryHandlerGLTest, FinalizeReleasesEachObjectOnce)
{
    GLuint other = 0;
    {
        LmProxyGeometryHandler handler;
        handler.initialize();
        const GLuint buffer = handler.getVertexBuffer();
        EXPECT_FALSE(handler.finalize());
        EXPECT_FALSE(glIsBuffer(buffer));
        EXPECT_EQ(handler.getVertexBuffer(), 0u);
        EXPECT_EQ(handler.getGraphicsResource(), nullptr);

        // A buffer made now may take the freed name; neither finalize nor the destructor touches it.
        glGenBuffers(1, &other);
        glBindBuffer(GL_ARRAY_BUFFER, other);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_FALSE(handler.finalize());
        LmProxyGeometryHandler neverInitialised;
        EXPECT_FALSE(neverInitialised.finalize());

        // A finalised handler can be initialised again.
        handler.initialize();
        EXPECT_NE(handler.getVertexBuffer(), 0u);
        EXPECT_NE(handler.getVertexBuffer(), other);
    }
    EXPECT_TRUE(glIsBuffer(other));
    glDeleteBuffers(1, &other);
}

using LmProxyGeometryHandlerGLTestDeathTest = LmProxyGeometryHandlerGLTest;

TEST_F(LmProxyGeometryHandlerGLTestDeathTest, GLErrorDuringInitializeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            glBindTexture(0x1234, 0); // GL_INVALID_ENUM, found by the check of initialize
            LmProxyGeometryHandler handler;
            handler.initialize();
        },
        ::testing::ExitedWithCode(1),
        "GL Error in file '.*LmProxyGeometryHandler.cpp' in line [0-9]+ :\ninvalid enumerant\n");
}

#ifndef NDEBUG
TEST_F(LmProxyGeometryHandlerGLTestDeathTest, SecondInitializeIsACallerError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LmProxyGeometryHandler handler;
            handler.initialize();
            handler.initialize();
        },
        "_vertexBuffer == 0");
}
#endif

} // namespace
