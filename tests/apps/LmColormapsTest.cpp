// The named colormaps: every one a valid transfer function over the whole value range; grey the ramp of
// LmTransferFunctionText, the others one opacity curve for shaded pictures (clear over the background and
// noise floor, steep where structure begins) under colours light enough to be lit; a name that is none
// refused with the list of names.

#include <apps/lumarith/render/LmColormaps.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{

using LmApp::LmColormaps;
using LmApp::LmControlPoint;

std::vector<LmControlPoint> mapPoints(const std::string& pName)
{
    std::vector<LmControlPoint> points;
    std::string error;
    EXPECT_TRUE(LmColormaps::points(pName, points, error)) << error;
    return points;
}

// The function's colour and opacity at pValue, linear between its points.
float4 at(const std::vector<LmControlPoint>& pPoints, float pValue)
{
    for (size_t i = 1; i < pPoints.size(); ++i)
        if (pValue <= pPoints[i].value)
        {
            const LmControlPoint &a = pPoints[i - 1], &b = pPoints[i];
            const float t = (pValue - a.value) / (b.value - a.value);
            return {a.colour.x + t * (b.colour.x - a.colour.x), a.colour.y + t * (b.colour.y - a.colour.y),
                    a.colour.z + t * (b.colour.z - a.colour.z), a.colour.w + t * (b.colour.w - a.colour.w)};
        }
    return pPoints.back().colour;
}

TEST(LmColormapsTest, EveryMapSpansTheValuesAndParsesAsAFile)
{
    const std::vector<std::string> names = LmColormaps::names();
    EXPECT_EQ(names, (std::vector<std::string>{"grey", "bone", "hot", "cool-warm", "viridis"}));
    EXPECT_NE(std::find(names.begin(), names.end(), LmColormaps::defaultName()), names.end());
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const std::vector<LmControlPoint> points = mapPoints(name);
        // The text is what the transfer-function parser reads from a file.
        std::vector<LmControlPoint> parsed;
        std::string error;
        ASSERT_TRUE(LmApp::LmTransferFunctionText::parse(LmColormaps::text(name), parsed, error)) << error;
        ASSERT_EQ(parsed.size(), points.size());
        ASSERT_GE(points.size(), 2u);
        EXPECT_EQ(points.front().value, 0.0f);
        EXPECT_EQ(points.back().value, 1.0f);
        // Colours that differ from one end to the other: a map, not a constant.
        const float4 low = points.front().colour, high = points.back().colour;
        EXPECT_GT(std::abs(high.x - low.x) + std::abs(high.y - low.y) + std::abs(high.z - low.z), 0.5f);
    }
    // grey keeps the opacity of the ramp, 0.1 times the value.
    for (const LmControlPoint& point : mapPoints("grey"))
        EXPECT_NEAR(point.colour.w, 0.1 * point.value, 1e-6) << "at " << point.value;
}

TEST(LmColormapsTest, TheShadedMapsShareAnOpacityClearOverTheNoiseFloorAndSteepAfter)
{
    std::vector<std::vector<LmControlPoint>> maps;
    std::set<float> values;
    for (const std::string& name : LmColormaps::names())
        if (name != "grey")
        {
            maps.push_back(mapPoints(name));
            for (const LmControlPoint& point : maps.back())
                values.insert(point.value);
        }
    ASSERT_EQ(maps.size(), 4u);
    // Every map's opacity at every value where one of them has a point: one curve.
    for (const float value : values)
        for (size_t i = 1; i < maps.size(); ++i)
            EXPECT_NEAR(at(maps[i], value).w, at(maps[0], value).w, 1e-6) << "map " << i << " at " << value;
    const std::vector<LmControlPoint>& curve = maps[0];
    for (const float value : {0.0f, 0.02f, 0.05f, 0.1f})
        EXPECT_EQ(at(curve, value).w, 0.0f) << "at " << value;
    EXPECT_GT(at(curve, 0.11f).w, 0.0f);
    EXPECT_GE(at(curve, 0.2f).w, 0.4f);
    EXPECT_NEAR(at(curve, 1.0f).w, 0.9f, 1e-6);
    for (float value = 0.0f; value < 1.0f; value += 0.01f)
        EXPECT_LE(at(curve, value).w, at(curve, value + 0.01f).w) << "at " << value;
    // Where a map begins to show, its colour is light enough for the shading to draw on it: a dark first
    // colour would make the surfaces it covers dark.
    for (size_t i = 0; i < maps.size(); ++i)
    {
        const float4 first = at(maps[i], 0.1f);
        EXPECT_GE(std::max({first.x, first.y, first.z}), 0.4f) << "map " << i;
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
