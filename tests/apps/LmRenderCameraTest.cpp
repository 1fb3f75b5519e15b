// The render camera: where its rays point, that its matrices (what the ray map reads) project each ray back
// to its pixel, the orientation of the image, the framing of the whole model, and views it refuses.

#include <apps/lumarith/render/LmRenderCamera.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using LmApp::LmRenderCamera;
using LmApp::LmVec3;

double dot(const LmVec3& pA, const LmVec3& pB)
{
    return double(pA.x) * pB.x + double(pA.y) * pB.y + double(pA.z) * pB.z;
}

double length(const LmVec3& pA)
{
    return std::sqrt(dot(pA, pA));
}

double angle(const LmVec3& pA, const LmVec3& pB)
{
    return std::acos(std::min(1.0, dot(pA, pB) / (length(pA) * length(pB))));
}

LmVec3 minus(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.x - pB.x, pA.y - pB.y, pA.z - pB.z};
}

double radians(double pDegrees)
{
    return pDegrees * M_PI / 180.0;
}

// Clip coordinates M p of a column-major matrix.
void transform(const float* pMatrix, const double* pIn, double* pOut)
{
    for (int row = 0; row < 4; ++row)
    {
        pOut[row] = 0.0;
        for (int column = 0; column < 4; ++column)
            pOut[row] += double(pMatrix[4 * column + row]) * pIn[column];
    }
}

const LmVec3 cCentre = {0.5f, 0.5f, 0.5f};

TEST(LmRenderCameraTest, RaysSpreadOverTheFieldOfViewAroundTheTarget)
{
    const struct
    {
        unsigned int width, height;
        float fov;
    } cases[] = {{101, 51, 40.0f}, {51, 101, 40.0f}, {33, 33, 90.0f}, {201, 3, 10.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.fov));
        const LmVec3 eye = {0.2f, -1.5f, 0.9f};
        const LmRenderCamera camera(eye, cCentre, {0.0f, 0.0f, 1.0f}, c.fov, c.width, c.height);
        ASSERT_TRUE(camera.isValid());
        const unsigned int cx = c.width / 2, cy = c.height / 2;
        EXPECT_LT(angle(camera.rayDirection(cx, cy), minus(cCentre, eye)), 1e-5);
        EXPECT_NEAR(length(camera.rayDirection(0, 0)), 1.0, 1e-6);
        // Pixel centres of the first and last rows lie half a pixel inside the field of view.
        const double half = std::tan(radians(c.fov) / 2.0), aspect = double(c.width) / c.height;
        EXPECT_NEAR(angle(camera.rayDirection(cx, 0), camera.rayDirection(cx, c.height - 1)),
                    2.0 * std::atan((1.0 - 1.0 / c.height) * half), 1e-5);
        EXPECT_NEAR(angle(camera.rayDirection(0, cy), camera.rayDirection(c.width - 1, cy)),
                    2.0 * std::atan((1.0 - 1.0 / c.width) * aspect * half), 1e-5);
    }
}

TEST(LmRenderCameraTest, ColumnsRunAlongRightAndRowsUpTheImage)
{
    // Looking along +y from the -y side: with up +z, +x is to the right; rows count from the bottom. A
    // rolled up vector rolls the image with it; an up vector that leans along the view changes nothing.
    const struct
    {
        LmVec3 up;
        LmVec3 right, imageUp; // the world directions of the image's axes
    } cases[] = {
        {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {{0.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
        {{1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f}},
        {{0.0f, -3.0f, 2.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {{-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.up.x) + " " + std::to_string(c.up.y) + " " + std::to_string(c.up.z));
        const LmRenderCamera camera({0.5f, -2.0f, 0.5f}, cCentre, c.up, 30.0f, 65, 65);
        ASSERT_TRUE(camera.isValid());
        // How a ray turns away from the centre one, across the view.
        const LmVec3 centre = camera.rayDirection(32, 32);
        auto across = [&](const LmVec3& pRay)
        {
            const double along = dot(pRay, centre);
            return LmVec3{float(pRay.x - along * centre.x), float(pRay.y - along * centre.y),
                          float(pRay.z - along * centre.z)};
        };
        const LmVec3 towardsRight = across(camera.rayDirection(52, 32));
        const LmVec3 towardsTop = across(camera.rayDirection(32, 52));
        EXPECT_LT(angle(towardsRight, c.right), 1e-3);
        EXPECT_LT(angle(towardsTop, c.imageUp), 1e-3);
    }
}

TEST(LmRenderCameraTest, ItsMatricesProjectEachRayBackToItsPixel)
{
    // The ray map rebuilds the rays from the model-view and projection matrices: a point on the host ray of
    // a pixel must project to that pixel's centre, whatever its distance.
    const unsigned int width = 80, height = 50;
    const LmRenderCamera camera({1.7f, -0.6f, 1.1f}, {0.4f, 0.55f, 0.45f}, {0.1f, 0.2f, 1.0f}, 55.0f, width,
                                height);
    ASSERT_TRUE(camera.isValid());
    float modelView[16], projection[16];
    camera.modelView(modelView);
    camera.projection(projection);
    // The view-plane distance as the ray map derives it from the projection.
    EXPECT_NEAR(projection[14] / (projection[10] - 1.0f), camera.viewPlaneDistance(), 1e-4);
    const LmVec3& eye = camera.eye();
    const double eyePoint[4] = {eye.x, eye.y, eye.z, 1.0};
    double atEye[4];
    transform(modelView, eyePoint, atEye);
    EXPECT_NEAR(atEye[0], 0.0, 1e-5);
    EXPECT_NEAR(atEye[1], 0.0, 1e-5);
    EXPECT_NEAR(atEye[2], 0.0, 1e-5);
    const unsigned int pixels[][2] = {{0, 0}, {79, 0}, {0, 49}, {79, 49}, {40, 25}, {13, 37}};
    for (const auto& pixel : pixels)
        for (double distance : {0.5, 2.0, 7.0})
        {
            SCOPED_TRACE(std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]));
            const LmVec3 ray = camera.rayDirection(pixel[0], pixel[1]);
            const double point[4] = {eye.x + distance * ray.x, eye.y + distance * ray.y,
                                     eye.z + distance * ray.z, 1.0};
            double view[4], clip[4];
            transform(modelView, point, view);
            transform(projection, view, clip);
            EXPECT_NEAR((clip[0] / clip[3] + 1.0) * 0.5 * width - 0.5, pixel[0], 1e-3);
            EXPECT_NEAR((clip[1] / clip[3] + 1.0) * 0.5 * height - 0.5, pixel[1], 1e-3);
            EXPECT_LT(view[2], 0.0) << "in front of the camera";
        }
}

TEST(LmRenderCameraTest, TheFramingEyeShowsTheWholeModelWithASmallMargin)
{
    // The sphere around the unit cube lies inside the image: every ray through a pixel of the image's edge
    // passes outside it, and the ray through the middle of the nearer edges passes close to it.
    const double radius = 0.5 * std::sqrt(3.0);
    const struct
    {
        unsigned int width, height;
        float fov;
        LmVec3 direction;
    } cases[] = {{64, 48, 40.0f, LmRenderCamera::defaultViewDirection()},
                 {48, 64, 40.0f, {0.0f, 0.0f, 1.0f}},
                 {100, 100, 90.0f, {-1.0f, 2.0f, 0.5f}},
                 {300, 60, 20.0f, {1.0f, 0.0f, 0.0f}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.fov));
        const LmVec3 eye = LmRenderCamera::framingEye(cCentre, c.direction, c.fov, c.width, c.height);
        EXPECT_LT(angle(minus(eye, cCentre), c.direction), 1e-5);
        const LmVec3 up = std::fabs(c.direction.x) + std::fabs(c.direction.y) > 0.0f
                              ? LmVec3{0.0f, 0.0f, 1.0f}
                              : LmVec3{0.0f, 1.0f, 0.0f};
        const LmRenderCamera camera(eye, cCentre, up, c.fov, c.width, c.height);
        ASSERT_TRUE(camera.isValid());
        auto missBy = [&](unsigned int pX, unsigned int pY)
        {
            // Distance from the centre to the ray.
            const LmVec3 ray = camera.rayDirection(pX, pY), toCentre = minus(cCentre, eye);
            const double along = dot(toCentre, ray);
            return std::sqrt(dot(toCentre, toCentre) - along * along);
        };
        double nearest = 1e30;
        for (unsigned int x = 0; x < c.width; ++x)
            nearest = std::min({nearest, missBy(x, 0), missBy(x, c.height - 1)});
        for (unsigned int y = 0; y < c.height; ++y)
            nearest = std::min({nearest, missBy(0, y), missBy(c.width - 1, y)});
        EXPECT_GT(nearest, radius);
        EXPECT_LT(nearest, 1.1 * radius);
    }
}

TEST(LmRenderCameraTest, AViewWithoutADirectionOrAnUpIsRefused)
{
    const struct
    {
        const char* what;
        LmVec3 eye, up;
        bool valid;
    } cases[] = {
        {"eye on the target", {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}, false},
        {"up along the view", {0.5f, 0.5f, 3.0f}, {0.0f, 0.0f, 1.0f}, false},
        {"up against the view", {0.5f, 0.5f, 3.0f}, {0.0f, 0.0f, -2.0f}, false},
        {"no up", {0.5f, -1.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
        {"up nearly along the view", {0.5f, 0.5f, 3.0f}, {0.001f, 0.0f, 1.0f}, true},
        {"an ordinary view", {2.0f, -1.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LmRenderCamera(c.eye, cCentre, c.up, 40.0f, 64, 64).isValid(), c.valid);
    }
}

} // namespace
