// The named colormaps: every one a valid transfer function over the whole value range with the default
// ramp's opacity, grey the default ramp itself, and a name that is none refused with the list of names.

#include <apps/lumarith/render/LmColormaps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using LmApp::LmColormaps;
using LmApp::LmControlPoint;

TEST(LmColormapsTest, EveryMapSpansTheValuesWithTheDefaultRampsOpacity)
{
    const std::vector<std::string> names = LmColormaps::names();
    EXPECT_EQ(names, (std::vector<std::string>{"grey", "bone", "hot", "cool-warm", "viridis"}));
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        std::vector<LmControlPoint> points;
        std::string error;
        ASSERT_TRUE(LmColormaps::points(name, points, error)) << error;
        // The text is what the transfer-function parser reads from a file.
        std::vector<LmControlPoint> parsed;
        ASSERT_TRUE(LmApp::LmTransferFunctionText::parse(LmColormaps::text(name), parsed, error)) << error;
        ASSERT_EQ(parsed.size(), points.size());
        ASSERT_GE(points.size(), 2u);
        EXPECT_EQ(points.front().value, 0.0f);
        EXPECT_EQ(points.back().value, 1.0f);
        for (const LmControlPoint& point : points)
            EXPECT_NEAR(point.colour.w, 0.1 * point.value, 1e-6) << "at " << point.value;
        // Colours that differ from one end to the other: a map, not a constant.
        const float4 low = points.front().colour, high = points.back().colour;
        EXPECT_GT(std::abs(high.x - low.x) + std::abs(high.y - low.y) + std::abs(high.z - low.z), 0.5f);
    }
}

TEST(LmColormapsTest, GreyIsTheDefaultRamp)
{
    std::vector<LmControlPoint> grey;
    std::string error;
    ASSERT_TRUE(LmColormaps::points("grey", grey, error)) << error;
    const std::vector<LmControlPoint> ramp = LmApp::LmTransferFunctionText::defaultRamp();
    ASSERT_EQ(grey.size(), ramp.size());
    for (size_t i = 0; i < ramp.size(); ++i)
    {
        EXPECT_EQ(grey[i].value, ramp[i].value);
        EXPECT_EQ(grey[i].colour.x, ramp[i].colour.x);
        EXPECT_EQ(grey[i].colour.y, ramp[i].colour.y);
        EXPECT_EQ(grey[i].colour.z, ramp[i].colour.z);
        EXPECT_EQ(grey[i].colour.w, ramp[i].colour.w);
    }
}

TEST(LmColormapsTest, ANameThatIsNoMapIsRefusedWithTheNames)
{
    for (const char* name : {"", "Grey", "jet", "grey "})
    {
        SCOPED_TRACE(name);
        std::vector<LmControlPoint> points;
        std::string error;
        EXPECT_FALSE(LmColormaps::points(name, points, error));
        EXPECT_EQ(error, std::string("--colormap ") + name +
                             " is not a colormap (grey, bone, hot, cool-warm, viridis)");
        EXPECT_TRUE(points.empty());
        EXPECT_EQ(LmColormaps::text(name), "");
    }
}

} // namespace
