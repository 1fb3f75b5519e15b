#include <Lumarith/SlUtils/LmRayMap.h>

#include <Lumarith/SlRendering/LmGraphicsResource.h>

#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <LmGraphics/LmShaderProgram.h>

#include <GL/glew.h>
#include <GL/glu.h>
#include <cuda_runtime_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using SlUtils::LmRayMap;

const std::string cVertexShader = std::string(LM_TEST_SHADER_DIR) + "/LmRayMapVert.glsl";
const std::string cFragmentShader = std::string(LM_TEST_SHADER_DIR) + "/LmRayMapFrag.glsl";

using Vec3 = std::array<double, 3>;
using Matrix = std::array<float, 16>;

Vec3 normalised(const Vec3& pV)
{
    const double length = std::sqrt(pV[0] * pV[0] + pV[1] * pV[1] + pV[2] * pV[2]);
    return length > 0 ? Vec3{pV[0] / length, pV[1] / length, pV[2] / length} : Vec3{0, 0, 0};
}

double dot(const Vec3& pA, const Vec3& pB)
{
    return pA[0] * pB[0] + pA[1] * pB[1] + pA[2] * pB[2];
}

Vec3 combine(const Vec3& pA, double pS, const Vec3& pB, double pT)
{
    return Vec3{pA[0] * pS + pB[0] * pT, pA[1] * pS + pB[1] * pT, pA[2] * pS + pB[2] * pT};
}

// Refraction of the unit direction pI at the unit normal pN facing it, index ratio pEta.
Vec3 refract(const Vec3& pI, const Vec3& pN, double pEta)
{
    const double cosine = dot(pN, pI);
    const double k = 1.0 - pEta * pEta * (1.0 - cosine * cosine);
    if (k < 0)
    {
        return Vec3{0, 0, 0};
    }
    return combine(pI, pEta, pN, -(pEta * cosine + std::sqrt(k)));
}

// The camera models of the shipped shaders, on the host, in camera coordinates (looking along -z).
Vec3 cameraRay(LmRayMap::RayMapType pType, double pX, double pY, double pWidth, double pHeight,
               double pViewPlaneDistance)
{
    const double radius = 0.5 * std::min(pWidth, pHeight);
    const double u = (pX - 0.5 * pWidth) / radius;
    const double v = (pY - 0.5 * pHeight) / radius;
    const double rho2 = u * u + v * v;
    const Vec3 view{0, 0, -1};
    switch (pType)
    {
    case LmRayMap::eClassicalRayMap:
        return Vec3{(2 * pX / pWidth - 1) * pWidth / pHeight, 2 * pY / pHeight - 1, -pViewPlaneDistance};
    case LmRayMap::eFishEyeRayMap:
    {
        const double rho = std::sqrt(rho2);
        if (rho > 1)
        {
            return Vec3{0, 0, 0};
        }
        const double psi = rho * M_PI / 2;
        const double cu = rho > 0 ? u / rho : 0, cv = rho > 0 ? v / rho : 0;
        return Vec3{std::sin(psi) * cu, std::sin(psi) * cv, -std::cos(psi)};
    }
    case LmRayMap::eReflectionRayMap:
    {
        if (rho2 > 1)
        {
            return Vec3{0, 0, 0};
        }
        const Vec3 normal{u, v, std::sqrt(1 - rho2)};
        return combine(view, 1, normal, -2 * dot(normal, view));
    }
    case LmRayMap::eRefractionRayMap:
    {
        if (rho2 > 1)
        {
            return Vec3{0, 0, 0};
        }
        const Vec3 normal{u, v, std::sqrt(1 - rho2)};
        const Vec3 inside = refract(view, normal, 1 / 1.5);
        const Vec3 exitPoint = combine(normal, 1, inside, -2 * dot(normal, inside));
        return refract(inside, Vec3{-exitPoint[0], -exitPoint[1], -exitPoint[2]}, 1.5);
    }
    default:
        return Vec3{0, 0, 0};
    }
}

// Model-view of a rotated and translated camera, made with the GL matrix stack.
Matrix cameraModelView()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.3f, -1.2f, -4.0f);
    glRotatef(40.0f, 1.0f, 2.0f, 3.0f);
    Matrix matrix;
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix.data());
    return matrix;
}

// The world direction of camera direction pCamera, with the camera axes taken as the rows of the
// rotation part of the rigid model-view pModelView.
Vec3 toWorld(const Matrix& pModelView, const Vec3& pCamera)
{
    Vec3 world{0, 0, 0};
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int k = 0; k < 3; ++k)
        {
            world[k] += pCamera[axis] * pModelView[4 * k + axis];
        }
    }
    return normalised(world);
}

struct Rays
{
    int width;
    int height;
    std::vector<float> texels; // RGBA, row 0 at the bottom
    const float* at(int pX, int pY) const { return &texels[4 * (size_t(pY) * width + pX)]; }
};

Rays readTexture(const LmRayMap& pRayMap)
{
    Rays rays{int(pRayMap.getWidth()), int(pRayMap.getHeight()), {}};
    rays.texels.assign(size_t(rays.width) * rays.height * 4, 0.0f);
    glBindTexture(GL_TEXTURE_RECTANGLE, pRayMap.getRayMap());
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_FLOAT, rays.texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return rays;
}

// What a CUDA ray caster sees: the texture read through the ray map's graphics resource (map,
// mapped array of level 0, copy out, unmap).
Rays readThroughCuda(LmRayMap& pRayMap)
{
    Rays rays{int(pRayMap.getWidth()), int(pRayMap.getHeight()), {}};
    SlRendering::LmGraphicsResource* resource = pRayMap.getGraphicsResource();
    EXPECT_EQ(resource->map(), cudaSuccess);
    cudaArray_t array = static_cast<cudaArray_t>(resource->getMappedAddress());
    cudaExtent extent = {};
    cudaChannelFormatDesc format = {};
    EXPECT_EQ(cudaArrayGetInfo(&format, &extent, nullptr, array), cudaSuccess);
    EXPECT_EQ(extent.width, size_t(rays.width));
    EXPECT_EQ(extent.height, size_t(rays.height));
    EXPECT_EQ(format.f, cudaChannelFormatKindFloat);
    EXPECT_EQ(format.x + format.y + format.z + format.w, 128);
    rays.texels.assign(size_t(rays.width) * rays.height * 4, 0.0f);
    const size_t rowBytes = size_t(rays.width) * 4 * sizeof(float);
    EXPECT_EQ(cudaMemcpy2DFromArray(rays.texels.data(), rowBytes, array, 0, 0, rowBytes, size_t(rays.height),
                                    cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(resource->unmap(), cudaSuccess);
    return rays;
}

void fillTexture(const LmRayMap& pRayMap, float pValue)
{
    std::vector<float> texels(size_t(pRayMap.getWidth()) * pRayMap.getHeight() * 4, pValue);
    glBindTexture(GL_TEXTURE_RECTANGLE, pRayMap.getRayMap());
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, GLsizei(pRayMap.getWidth()), GLsizei(pRayMap.getHeight()),
                    GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

class LmRayMapGLTest : public LmTest::LmGLTest
{
protected:
    static constexpr int cWidth = 64;
    static constexpr int cHeight = 48;

    void SetUp() override
    {
        LmTest::LmGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        glGetIntegerv(GL_VIEWPORT, _savedViewport);
        glViewport(0, 0, cWidth, cHeight);
    }

    void TearDown() override
    {
        glViewport(_savedViewport[0], _savedViewport[1], _savedViewport[2], _savedViewport[3]);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        LmTest::LmGLTest::TearDown();
    }

    // A ray map of the test size with the shipped shaders.
    void prepare(LmRayMap& pRayMap)
    {
        pRayMap.setResolution(cWidth, cHeight);
        LmTest::LmOutputCapture quiet;
        pRayMap.createShaderProgram(cVertexShader.c_str(), cFragmentShader.c_str());
        quiet.stop();
        ASSERT_TRUE(pRayMap.getShaderProgram()->isLinked()) << quiet.out() << quiet.err();
    }

    // The perspective whose near plane is the view plane at pDistance, with half-height 1.
    static void setProjection(double pDistance)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double aspect = double(cWidth) / cHeight;
        glFrustum(-aspect, aspect, -1, 1, pDistance, 100);
        glMatrixMode(GL_MODELVIEW);
    }

    GLint _savedViewport[4] = {0, 0, 0, 0};
};

std::array<float, 3> uniform3(GLuint pProgram, const char* pName)
{
    std::array<float, 3> value{-7, -7, -7};
    glGetUniformfv(pProgram, glGetUniformLocation(pProgram, pName), value.data());
    return value;
}

float uniform1(GLuint pProgram, const char* pName)
{
    float value = -7;
    glGetUniformfv(pProgram, glGetUniformLocation(pProgram, pName), &value);
    return value;
}

TEST_F(LmRayMapGLTest, NewRayMapHoldsNothing)
{
    const LmRayMap rayMap;
    EXPECT_EQ(rayMap.getRayMapType(), LmRayMap::eClassicalRayMap);
    EXPECT_EQ(rayMap.getRayMap(), 0u);
    EXPECT_EQ(rayMap.getFrameBuffer(), 0u);
    EXPECT_EQ(rayMap.getShaderProgram(), nullptr);
    EXPECT_EQ(const_cast<LmRayMap&>(rayMap).getGraphicsResource(), nullptr);
    EXPECT_EQ(rayMap.getWidth(), 0u);
    EXPECT_EQ(rayMap.getHeight(), 0u);
}

TEST_F(LmRayMapGLTest, SetResolutionAllocatesAFloatTextureRegisteredAsAnImage)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the rays are read through CUDA as well
    LmRayMap rayMap;
    rayMap.setResolution(800, 600);
    const GLuint texture = rayMap.getRayMap();
    ASSERT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsFramebuffer(rayMap.getFrameBuffer()) || rayMap.getFrameBuffer() != 0);
    GLint width = 0, height = 0, format = 0, filter = 0, wrap = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &filter);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, &wrap);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(format, GL_RGBA32F);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

    SlRendering::LmGraphicsResource* resource = rayMap.getGraphicsResource();
    ASSERT_NE(resource, nullptr);
    EXPECT_TRUE(resource->isRegistered());
    EXPECT_EQ(resource->getMemoryType(), SlRendering::LmGraphicsResource::eImageMemory);
    EXPECT_EQ(resource->getGraphicsObject(), texture);
    EXPECT_EQ(resource->getAccess(), 1) << "registered read-only";

    rayMap.setResolution(64, 48);
    EXPECT_EQ(rayMap.getRayMap(), texture) << "the texture name is kept";
    EXPECT_EQ(rayMap.getGraphicsResource(), resource);
    EXPECT_TRUE(resource->isRegistered());
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);

    // CUDA maps the new texture: the registration was made again for the new size.
    fillTexture(rayMap, 0.25f);
    const Rays rays = readThroughCuda(rayMap);
    for (float texel : rays.texels)
    {
        ASSERT_EQ(texel, 0.25f);
    }
}

struct AxesCase
{
    std::string name;
    Matrix modelView;
    std::array<float, 3> x, y, z;
};

TEST_F(LmRayMapGLTest, CameraAxesAreTheColumnsOfTheInverseModelView)
{
    const AxesCase cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"quarter turn about z, translated",
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, -3, 2, 1},
         {0, -1, 0},
         {1, 0, 0},
         {0, 0, 1}},
        {"scale",
         {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1},
         {0.5f, 0, 0},
         {0, 0.25f, 0},
         {0, 0, 2}},
        {"x and y swapped: needs a row exchange",
         {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, 1}},
        {"all zeros", {}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"two equal rows", {1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    LmRayMap rayMap;
    prepare(rayMap);
    const GLuint program = rayMap.getShaderProgram()->getProgram();
    for (const AxesCase& axes : cases)
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(axes.modelView.data());
        rayMap.render();
        const std::array<float, 3> got[3] = {uniform3(program, "uCameraXAxis"),
                                             uniform3(program, "uCameraYAxis"),
                                             uniform3(program, "uCameraZAxis")};
        const std::array<float, 3> expected[3] = {axes.x, axes.y, axes.z};
        for (int axis = 0; axis < 3; ++axis)
        {
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(got[axis][k], expected[axis][k], 1e-6f)
                    << axes.name << ": axis " << axis << " component " << k;
            }
        }
    }
}

TEST_F(LmRayMapGLTest, InverseUndoesTheMatrix)
{
    Matrix modelView = cameraModelView();
    modelView[0] *= 3.0f; // not rigid
    float inverse[16];
    LmRayMap::invertMatrix(modelView.data(), inverse);
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            float product = 0;
            for (int k = 0; k < 4; ++k)
            {
                product += modelView[r + 4 * k] * inverse[k + 4 * c];
            }
            EXPECT_NEAR(product, r == c ? 1.0f : 0.0f, 1e-5f) << "element " << r << ", " << c;
        }
    }
}

TEST_F(LmRayMapGLTest, OtherUniformsComeFromTheSizeAndTheProjection)
{
    LmRayMap rayMap;
    prepare(rayMap);
    glMatrixMode(GL_PROJECTION);
    gluPerspective(60.0, 4.0 / 3.0, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    rayMap.render();
    const GLuint program = rayMap.getShaderProgram()->getProgram();
    float resolution[2] = {0, 0};
    glGetUniformfv(program, glGetUniformLocation(program, "uImageResolution"), resolution);
    EXPECT_EQ(resolution[0], float(cWidth));
    EXPECT_EQ(resolution[1], float(cHeight));
    EXPECT_NEAR(uniform1(program, "uCameraViewPlaneDistance"), 0.1f, 1e-6f);
    EXPECT_EQ(uniform1(program, "uFishEyePsiMaxAngle"), 90.0f);
}

TEST_F(LmRayMapGLTest, EveryCameraModelMatchesItsFormulaAtEveryPixel)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the rays are read through CUDA as well
    LmRayMap rayMap;
    prepare(rayMap);
    const Matrix modelView = cameraModelView();
    const double distance = 1.5;
    setProjection(distance);
    const LmRayMap::RayMapType types[] = {LmRayMap::eClassicalRayMap, LmRayMap::eFishEyeRayMap,
                                          LmRayMap::eReflectionRayMap, LmRayMap::eRefractionRayMap};
    std::vector<Rays> all;
    for (LmRayMap::RayMapType type : types)
    {
        fillTexture(rayMap, 7.0f);
        rayMap.setRayMapType(type);
        rayMap.render();
        const Rays rays = readThroughCuda(rayMap);
        int mismatches = 0;
        for (int y = 0; y < cHeight; ++y)
        {
            for (int x = 0; x < cWidth; ++x)
            {
                const Vec3 expected =
                    toWorld(modelView, cameraRay(type, x + 0.5, y + 0.5, cWidth, cHeight, distance));
                const float* got = rays.at(x, y);
                const double error =
                    std::fmax(std::fmax(std::fabs(got[0] - expected[0]), std::fabs(got[1] - expected[1])),
                              std::fmax(std::fabs(got[2] - expected[2]), std::fabs(got[3])));
                if (!(error <= 1e-5) && mismatches++ < 5)
                {
                    ADD_FAILURE() << "type " << type << " pixel (" << x << ", " << y << "): got (" << got[0]
                                  << ", " << got[1] << ", " << got[2] << ", " << got[3] << "), expected ("
                                  << expected[0] << ", " << expected[1] << ", " << expected[2] << ", 0)";
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "type " << type;
        all.push_back(rays);
    }
    // The four models are different cameras.
    for (size_t a = 0; a < all.size(); ++a)
    {
        for (size_t b = a + 1; b < all.size(); ++b)
        {
            EXPECT_NE(all[a].texels, all[b].texels) << "types " << a << " and " << b;
        }
    }
}

TEST_F(LmRayMapGLTest, ClassicalRaysAgreeWithUnprojectedPixelCentres)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the rays are read through CUDA as well
    LmRayMap rayMap;
    prepare(rayMap);
    cameraModelView();
    const double distance = 0.75;
    setProjection(distance);
    rayMap.render();
    const Rays rays = readThroughCuda(rayMap);

    double modelView[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    int mismatches = 0;
    for (int y = 0; y < cHeight; ++y)
    {
        for (int x = 0; x < cWidth; ++x)
        {
            Vec3 nearPoint, farPoint;
            ASSERT_EQ(gluUnProject(x + 0.5, y + 0.5, 0.0, modelView, projection, viewport, &nearPoint[0],
                                   &nearPoint[1], &nearPoint[2]),
                      GL_TRUE);
            ASSERT_EQ(gluUnProject(x + 0.5, y + 0.5, 1.0, modelView, projection, viewport, &farPoint[0],
                                   &farPoint[1], &farPoint[2]),
                      GL_TRUE);
            const Vec3 expected = normalised(combine(farPoint, 1, nearPoint, -1));
            const float* got = rays.at(x, y);
            for (int k = 0; k < 3; ++k)
            {
                if (!(std::fabs(got[k] - expected[k]) <= 1e-5) && mismatches++ < 5)
                {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") component " << k << ": " << got[k]
                                  << " instead of " << expected[k];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(LmRayMapGLTest, RenderRestoresTheStateItChanges)
{
    LmRayMap rayMap;
    prepare(rayMap);
    const Matrix modelView = cameraModelView();
    setProjection(1.0);
    Matrix projection;
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
    GLint modelViewDepth = 0, projectionDepth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelViewDepth);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projectionDepth);
    glMatrixMode(GL_PROJECTION);
    glEnable(GL_DEPTH_TEST);
    glActiveTexture(GL_TEXTURE3);
    glViewport(0, 0, cWidth, cHeight);

    rayMap.render();

    Matrix modelViewAfter, projectionAfter;
    glGetFloatv(GL_MODELVIEW_MATRIX, modelViewAfter.data());
    glGetFloatv(GL_PROJECTION_MATRIX, projectionAfter.data());
    EXPECT_EQ(modelViewAfter, modelView);
    EXPECT_EQ(projectionAfter, projection);
    GLint value = -1;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
    EXPECT_EQ(value, modelViewDepth);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &value);
    EXPECT_EQ(value, projectionDepth);
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_MODELVIEW);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "depth testing is left disabled";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], cWidth);
    EXPECT_EQ(viewport[3], cHeight);
}

#ifdef NDEBUG
TEST_F(LmRayMapGLTest, UnknownTypePrintsOnEveryRenderAndStillDraws)
{
    LmRayMap rayMap;
    prepare(rayMap);
    setProjection(1.0);
    fillTexture(rayMap, 7.0f);
    rayMap.setRayMapType(LmRayMap::RayMapType(7));
    EXPECT_EQ(rayMap.getRayMapType(), LmRayMap::RayMapType(7));
    LmTest::LmOutputCapture capture;
    rayMap.render();
    rayMap.render();
    capture.stop();
    const std::string line = "LmRayMap::render() wrong enum passed to switch statement for rayMap type.\n";
    EXPECT_EQ(capture.out(), line + line);
    EXPECT_EQ(capture.err(), "");
    const Rays rays = readTexture(rayMap);
    EXPECT_NE(rays.at(cWidth / 2, cHeight / 2)[0], 7.0f) << "the quad is drawn";
}
#endif

// A program that cannot be built makes createShaderProgram return false and say, in one line, which file
// failed and the first line of what GL said; render then draws nothing and says so.
TEST_F(LmRayMapGLTest, AProgramThatCannotBeBuiltIsReportedAndDrawsNothing)
{
    LmTest::LmTempDir directory;
    const std::string brokenFragment = directory.file("brokenFrag.glsl");
    const std::string brokenVertex = directory.file("brokenVert.glsl");
    const std::string withoutMain = directory.file("withoutMainFrag.glsl");
    const std::string missing = directory.file("missing.glsl");
    ASSERT_TRUE(LmTest::writeFile(brokenFragment, "#version 400 core\nvoid main() { notAFunction(); }\n"));
    ASSERT_TRUE(LmTest::writeFile(brokenVertex, "#version 400 core\nvoid main() { gl_Position = ; }\n"));
    ASSERT_TRUE(LmTest::writeFile(withoutMain, "#version 400 core\nvoid helper() {}\n"));
    // Compilers word their logs their own way; a log line starts with the place of the error.
    const std::string logLine = ": [0-9]+:[0-9]+\\([0-9]+\\): error: .+";
    const struct
    {
        const char* what;
        std::string vertex;
        std::string fragment;
        std::string failure; // a regular expression
    } cases[] = {
        {"fragment stage that does not compile", cVertexShader, brokenFragment, brokenFragment + logLine},
        {"vertex stage that does not compile", brokenVertex, cFragmentShader, brokenVertex + logLine},
        {"both stages broken: the first is named", brokenVertex, brokenFragment, brokenVertex + logLine},
        {"program that does not link", cVertexShader, withoutMain,
         cVertexShader + " and " + withoutMain + ": .*error.*"},
        {"missing file", cVertexShader, missing, missing + ": cannot be read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LmRayMap rayMap;
        rayMap.setResolution(cWidth, cHeight);
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(rayMap.createShaderProgram(c.vertex.c_str(), c.fragment.c_str()));
        capture.stop();
        EXPECT_THAT(rayMap.getShaderProgramFailure(), ::testing::MatchesRegex(c.failure));
        EXPECT_THAT(capture.out(), ::testing::EndsWith("LmRayMap::createShaderProgram : " +
                                                       rayMap.getShaderProgramFailure() + "\n"));
        EXPECT_EQ(rayMap.getShaderProgramFailure().find('\n'), std::string::npos) << "one line";

        fillTexture(rayMap, 7.0f);
        LmTest::LmOutputCapture renderCapture;
        rayMap.render();
        renderCapture.stop();
        EXPECT_EQ(renderCapture.out(), "LmRayMap::render : no shader program was built, nothing is drawn\n");
        const Rays rays = readTexture(rayMap);
        for (float texel : rays.texels)
        {
            ASSERT_EQ(texel, 7.0f) << "nothing is drawn";
        }
    }
}

TEST_F(LmRayMapGLTest, ABuiltProgramLeavesNoFailure)
{
    LmRayMap rayMap;
    EXPECT_EQ(rayMap.getShaderProgramFailure(), "no shader program");
    rayMap.setResolution(cWidth, cHeight);
    LmTest::LmOutputCapture quiet;
    EXPECT_TRUE(rayMap.createShaderProgram(cVertexShader.c_str(), cFragmentShader.c_str()));
    quiet.stop();
    EXPECT_EQ(rayMap.getShaderProgramFailure(), "");
    EXPECT_EQ(quiet.out(), "");
    EXPECT_EQ(quiet.err(), "");
}

TEST_F(LmRayMapGLTest, RayMapOwnsItsShaderProgram)
{
    GLuint first = 0;
    GLuint second = 0;
    {
        LmRayMap rayMap;
        prepare(rayMap);
        first = rayMap.getShaderProgram()->getProgram();
        ASSERT_TRUE(glIsProgram(first));
        LmTest::LmOutputCapture quiet;
        rayMap.createShaderProgram(cVertexShader.c_str(), cFragmentShader.c_str());
        quiet.stop();
        second = rayMap.editShaderProgram()->getProgram();
        EXPECT_FALSE(glIsProgram(first) && first != second) << "the replaced program is released";
        EXPECT_TRUE(glIsProgram(second));
        rayMap.finalize();
        EXPECT_TRUE(glIsProgram(second)) << "finalize keeps the program";
    }
    EXPECT_FALSE(glIsProgram(second)) << "the destructor releases it";
}

TEST_F(LmRayMapGLTest, FinalizeReleasesEachObjectOnce)
{
    LmRayMap rayMap;
    rayMap.setResolution(8, 8);
    const GLuint texture = rayMap.getRayMap();
    const GLuint frameBuffer = rayMap.getFrameBuffer();
    EXPECT_TRUE(rayMap.finalize());
    EXPECT_EQ(rayMap.getRayMap(), 0u);
    EXPECT_EQ(rayMap.getFrameBuffer(), 0u);
    EXPECT_EQ(rayMap.getGraphicsResource(), nullptr);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(frameBuffer));

    // Freed names come back from GL; a second finalize and the destructor leave the new owners alone.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_TRUE(rayMap.finalize());
    {
        LmRayMap neverInitialised;
    }
    EXPECT_TRUE(glIsTexture(other));
    glDeleteTextures(1, &other);

    // initialize() on an initialised ray map starts over.
    rayMap.setResolution(8, 8);
    EXPECT_TRUE(rayMap.initialize());
    EXPECT_NE(rayMap.getGraphicsResource(), nullptr);
    EXPECT_FALSE(rayMap.getGraphicsResource()->isRegistered());
}

using LmRayMapGLTestDeathTest = LmRayMapGLTest;

TEST_F(LmRayMapGLTestDeathTest, GLErrorWhileSizingEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSize);
    EXPECT_EXIT(
        {
            LmRayMap rayMap;
            rayMap.setResolution(unsigned(maxSize) + 1, 4);
        },
        ::testing::ExitedWithCode(1), "GL Error in file '.*LmRayMap.cpp' in line [0-9]+ :\ninvalid value\n");
}

#ifndef NDEBUG
TEST_F(LmRayMapGLTestDeathTest, CallerErrorsStopInDevelopmentBuilds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LmRayMap rayMap;
            rayMap.setResolution(0, 4);
        },
        "pWidth == 0 \\|\\| pHeight == 0");
    EXPECT_DEATH(
        {
            LmRayMap rayMap;
            rayMap.render();
        },
        "_rayMap != 0");
    EXPECT_DEATH(
        {
            LmRayMap rayMap;
            prepare(rayMap);
            rayMap.setRayMapType(LmRayMap::RayMapType(7));
            rayMap.render();
        },
        "LmRayMap::render.*Assertion .false. failed");
}
#endif

} // namespace
