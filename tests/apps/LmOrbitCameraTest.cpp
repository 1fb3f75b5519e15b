// The viewer's camera: orbit, pan and zoom keep what they must (the target, the distance, the up side of
// the image), and the camera is exactly the one it was made with until it moves and after a reset.

#include <apps/lumarith/render/LmOrbitCamera.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{

using LmApp::LmOrbitCamera;
using LmApp::LmVec3;

const float cPi = 3.14159265f;
const LmVec3 cEye = {0.5f, -1.5f, 0.9f}, cTarget = {0.5f, 0.5f, 0.5f}, cUp = {0.0f, 0.0f, 1.0f};

LmVec3 minus(const LmVec3& pA, const LmVec3& pB)
{
    return {pA.x - pB.x, pA.y - pB.y, pA.z - pB.z};
}

float dot(const LmVec3& pA, const LmVec3& pB)
{
    return pA.x * pB.x + pA.y * pB.y + pA.z * pB.z;
}

float length(const LmVec3& pA)
{
    return std::sqrt(dot(pA, pA));
}

// The eye's angle above the plane through the target normal to up.
float elevation(const LmOrbitCamera& pCamera)
{
    const LmVec3 offset = minus(pCamera.eye(), pCamera.target());
    return std::asin(offset.z / length(offset));
}

void expectNear(const LmVec3& pA, const LmVec3& pB, float pTolerance)
{
    EXPECT_NEAR(pA.x, pB.x, pTolerance);
    EXPECT_NEAR(pA.y, pB.y, pTolerance);
    EXPECT_NEAR(pA.z, pB.z, pTolerance);
}

TEST(LmOrbitCameraTest, UntilItMovesTheCameraIsTheOneItWasMadeWith)
{
    LmOrbitCamera camera(cEye, cTarget, cUp, 40.0f);
    float expected[16], actual[16];
    LmApp::LmRenderCamera(cEye, cTarget, cUp, 40.0f, 64, 48).modelView(expected);
    camera.camera(64, 48).modelView(actual);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(actual[i], expected[i]) << i;
    EXPECT_EQ(camera.fov(), 40.0f);
}

TEST(LmOrbitCameraTest, EachMoveKeepsWhatItMust)
{
    const float distance = length(minus(cEye, cTarget));
    const struct
    {
        const char* name;
        std::function<void(LmOrbitCamera&)> move;
        float distanceAfter; // from the eye to the target
        bool targetStays;
        float elevationChange; // radians, NAN: not checked
    } cases[] = {
        {"a turn about up", [](LmOrbitCamera& c) { c.orbit(0.7f, 0.0f); }, distance, true, 0.0f},
        {"raising the eye", [](LmOrbitCamera& c) { c.orbit(0.0f, 0.3f); }, distance, true, 0.3f},
        {"lowering the eye", [](LmOrbitCamera& c) { c.orbit(0.0f, -0.4f); }, distance, true, -0.4f},
        {"a drag across the window", [](LmOrbitCamera& c) { c.orbitByDrag(100.0, 0.0, 400); }, distance, true,
         0.0f},
        {"a pan", [](LmOrbitCamera& c) { c.pan(0.5f, -0.25f); }, distance, false, 0.0f},
        {"zooming in", [](LmOrbitCamera& c) { c.zoom(0.5f); }, 0.5f * distance, true, 0.0f},
        {"zooming out", [](LmOrbitCamera& c) { c.zoom(3.0f); }, 3.0f * distance, true, 0.0f},
        {"zooming far beyond reason", [](LmOrbitCamera& c) { c.zoom(1e9f); }, 1000.0f, true, 0.0f},
        {"zooming into the target", [](LmOrbitCamera& c) { c.zoom(0.0f); }, 0.01f, true, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LmOrbitCamera camera(cEye, cTarget, cUp, 40.0f);
        const float before = elevation(camera);
        c.move(camera);
        EXPECT_NEAR(length(minus(camera.eye(), camera.target())), c.distanceAfter, 1e-4f * c.distanceAfter);
        if (c.targetStays)
            expectNear(camera.target(), cTarget, 1e-6f);
        else
            EXPECT_GT(length(minus(camera.target(), cTarget)), 0.1f);
        EXPECT_NEAR(elevation(camera) - before, c.elevationChange, 1e-4f);
        EXPECT_TRUE(camera.camera(64, 64).isValid());
        camera.reset();
        EXPECT_EQ(camera.eye().x, cEye.x);
        EXPECT_EQ(camera.eye().y, cEye.y);
        EXPECT_EQ(camera.eye().z, cEye.z);
        EXPECT_EQ(camera.target().x, cTarget.x);
        EXPECT_EQ(camera.target().y, cTarget.y);
        EXPECT_EQ(camera.target().z, cTarget.z);
    }
}

TEST(LmOrbitCameraTest, ATurnToTheRightMovesTheEyeToTheCamerasRight)
{
    LmOrbitCamera camera({0.5f, -1.5f, 0.5f}, cTarget, cUp, 40.0f);
    // The camera looks along +y with z up: its right is +x.
    camera.orbit(0.1f, 0.0f);
    EXPECT_GT(camera.eye().x, 0.5f);
    // Dragging the pointer to the right turns the model's front to the right: the eye goes left.
    LmOrbitCamera dragged({0.5f, -1.5f, 0.5f}, cTarget, cUp, 40.0f);
    dragged.orbitByDrag(10.0, 0.0, 100);
    EXPECT_LT(dragged.eye().x, 0.5f);
    // Dragging down shows the model from above.
    dragged.reset();
    dragged.orbitByDrag(0.0, 10.0, 100);
    EXPECT_GT(dragged.eye().z, 0.5f);
}

TEST(LmOrbitCameraTest, TheEyeStopsShortOfThePoles)
{
    for (const float push : {10.0f, -10.0f})
    {
        SCOPED_TRACE(push);
        LmOrbitCamera camera(cEye, cTarget, cUp, 40.0f);
        for (int i = 0; i < 5; ++i)
            camera.orbit(0.2f, push);
        EXPECT_NEAR(std::fabs(elevation(camera)), 0.5f * cPi - cPi / 360.0f, 1e-3f);
        EXPECT_TRUE(camera.camera(64, 64).isValid()) << "up never lies along the view";
    }
}

TEST(LmOrbitCameraTest, APanDragMovesTheTargetWithThePointer)
{
    // At the target's distance the view is 2 tan(fov / 2) d high; a drag across the whole window height
    // moves the target by that much, opposite to the pointer along the camera's right (+x here) and along
    // its up (+z) when the pointer goes down.
    LmOrbitCamera camera({0.5f, -1.5f, 0.5f}, cTarget, cUp, 90.0f);
    camera.panByDrag(200.0, 0.0, 200);
    expectNear(camera.target(), {0.5f - 4.0f, 0.5f, 0.5f}, 1e-4f);
    expectNear(camera.eye(), {0.5f - 4.0f, -1.5f, 0.5f}, 1e-4f);
    camera.reset();
    camera.panByDrag(0.0, 100.0, 200);
    expectNear(camera.target(), {0.5f, 0.5f, 0.5f + 2.0f}, 1e-4f);
}

} // namespace
