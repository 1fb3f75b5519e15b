// The headlight shading of one sample: the light fades in as the gradient grows, the gradient measured in
// the values of the transfer function, so that channels whose values span a small or a large part of their
// type are lit alike.

#include <apps/lumarith/render/LmRayShader.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using LmApp::LmRayCastScene;
using LmApp::LmRayShader;

TEST(LmRayShaderTest, TheLightFadesInByTheGradientInTheTransferFunctionsValues)
{
    const LmApp::LmShading headlight = LmApp::headlightShading();
    const float flat = headlight.flatGradient;
    // The eye looks along -z and the gradient points at it: fully lit, a colour c becomes
    // c (ambient + diffuse) + specular; faded to weight w, c + w (c (ambient + diffuse - 1) + specular).
    const struct
    {
        const char* what;
        float valueScale;
        float gradient; // per voxel, in the values as stored
        float weight;
    } cases[] = {
        {"values as stored, the full gradient", 1.0f, flat, 1.0f},
        {"values as stored, a quarter of it", 1.0f, 0.25f * flat, 0.25f},
        {"a range of 1/16 of the type, 1/16 of the gradient", 16.0f, flat / 16.0f, 1.0f},
        {"a range of 1/16 of the type, 1/64 of the gradient", 16.0f, flat / 64.0f, 0.25f},
        {"floats up to 100, 100 times the gradient", 0.01f, 100.0f * flat, 1.0f},
        {"floats up to 100, 25 times the gradient", 0.01f, 25.0f * flat, 0.25f},
        {"floats up to 100, the gradient of stored values in [0, 1]", 0.01f, flat, 0.01f},
    };
    const float colour = 0.4f;
    const float lit = colour * (headlight.ambient + headlight.diffuse) + headlight.specular;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LmRayCastScene scene{};
        scene.shading = headlight;
        scene.valueScale = c.valueScale;
        const LmRayShader shader(scene, {0.0f, 0.0f, -1.0f});
        ASSERT_TRUE(shader.isEnabled());
        float r = colour, g = colour, b = colour;
        shader.shade({0.0f, 0.0f, c.gradient}, r, g, b);
        const float expected = colour + c.weight * (lit - colour);
        EXPECT_NEAR(r, expected, 1e-6f);
        EXPECT_EQ(r, g);
        EXPECT_EQ(r, b);
    }
}

} // namespace
