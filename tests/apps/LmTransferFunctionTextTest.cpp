// The transfer-function text: what parses and into which points, the reasons of what does not, the table
// made from the points, and the messages of files that cannot be read.

#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <tests/support/LmTempDir.h>

#include <cuda_runtime.h> // make_float4

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using LmApp::LmControlPoint;
using LmApp::LmTransferFunctionText;

void expectPoints(const std::vector<LmControlPoint>& pActual, const std::vector<LmControlPoint>& pExpected)
{
    ASSERT_EQ(pActual.size(), pExpected.size());
    for (size_t i = 0; i < pActual.size(); ++i)
    {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(pActual[i].value, pExpected[i].value);
        EXPECT_EQ(pActual[i].colour.x, pExpected[i].colour.x);
        EXPECT_EQ(pActual[i].colour.y, pExpected[i].colour.y);
        EXPECT_EQ(pActual[i].colour.z, pExpected[i].colour.z);
        EXPECT_EQ(pActual[i].colour.w, pExpected[i].colour.w);
    }
}

TEST(LmTransferFunctionTextTest, ControlPointsParseWhateverTheirSpacingAndComments)
{
    const std::vector<LmControlPoint> two = {{0.0f, make_float4(0.5f, 0.25f, 0.0f, 0.0f)},
                                             {1.0f, make_float4(1.0f, 1.0f, 0.75f, 0.125f)}};
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"spaces", "0 0.5 0.25 0 0\n1 1 1 0.75 0.125\n"},
        {"commas, tabs and no last line end", "0,0.5,\t0.25, 0 ,0\n1\t1\t1\t0.75\t0.125"},
        {"comments and blank lines",
         "# value r g b a\n\n0 0.5 0.25 0 0 # dark\n   \n# white\n1 1 1 0.75 0.125\n"},
        {"CRLF line ends", "0 0.5 0.25 0 0\r\n1 1 1 0.75 0.125\r\n"},
        {"other spellings of the numbers", "0.0 .5 2.5e-1 -0 0e3\n1. 1 1.000 7.5E-1 0.125\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<LmControlPoint> points;
        std::string error;
        ASSERT_TRUE(LmTransferFunctionText::parse(c.text, points, error)) << error;
        expectPoints(points, two);
    }
}

TEST(LmTransferFunctionTextTest, TextsThatAreNoTransferFunctionGetTheLineAndTheReason)
{
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "no control point (each line holds value r g b a)"},
        {"# nothing\n\n  \n", "no control point (each line holds value r g b a)"},
        {"0 0 0 0 0\n1 1 1 1\n", "line 2: expected 5 numbers (value r g b a), found 4 fields"},
        {"0 0 0 0 0 0\n", "line 1: expected 5 numbers (value r g b a), found 6 fields"},
        {"0,,0,0,0\n", "line 1: expected 5 numbers (value r g b a), found 4 fields"},
        {"0\n", "line 1: expected 5 numbers (value r g b a), found 1 field"},
        {"0 0 0 0 0\n\n0.5 0 0 0.5x 0\n", "line 3: b '0.5x' is not a number"},
        {"0 0 0 0 nan\n", "line 1: a 'nan' is not a number"},
        {"0 1e999 0 0 0\n", "line 1: r '1e999' is not a number"},
        {"-0.1 0 0 0 0\n", "line 1: value -0.1 is outside [0, 1]"},
        {"0 0 1.0001 0 0\n", "line 1: g 1.0001 is outside [0, 1]"},
        {"0.5 0 0 0 0\n0.25 1 1 1 1\n", "line 2: value 0.25 is not above the value of the point before it"},
        {"0.5 0 0 0 0\n0.5 1 1 1 1\n", "line 2: value 0.5 is not above the value of the point before it"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<LmControlPoint> points = LmTransferFunctionText::defaultRamp();
        std::string error;
        EXPECT_FALSE(LmTransferFunctionText::parse(c.text, points, error));
        EXPECT_EQ(error, c.error);
        // What the caller held stays.
        EXPECT_EQ(points.size(), LmTransferFunctionText::defaultRamp().size());
    }
}

TEST(LmTransferFunctionTextTest, TheTableFollowsThePointsAndHoldsBeyondThem)
{
    // Points at 1/4 and 3/4: constant below the first and above the last, linear between.
    const float4 low = make_float4(0.0f, 1.0f, 0.5f, 0.0f), high = make_float4(1.0f, 0.0f, 0.5f, 0.5f);
    const std::vector<LmControlPoint> points = {{0.25f, low}, {0.75f, high}};
    std::vector<float4> table(1025);
    LmTransferFunctionText::tabulate(points, table.data(), 1025);
    for (unsigned int i = 0; i < 1025; ++i)
    {
        const double value = i / 1024.0;
        const double t = std::min(1.0, std::max(0.0, (value - 0.25) / 0.5));
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_NEAR(table[i].x, t, 1e-6);
        EXPECT_NEAR(table[i].y, 1.0 - t, 1e-6);
        EXPECT_EQ(table[i].z, 0.5f);
        EXPECT_NEAR(table[i].w, 0.5 * t, 1e-6);
    }
    // Values 0 and 1 are entries of their own, whatever the size.
    std::vector<float4> ends(2);
    LmTransferFunctionText::tabulate({{0.0f, low}, {0.5f, high}, {1.0f, low}}, ends.data(), 2);
    EXPECT_EQ(ends[0].y, 1.0f);
    EXPECT_EQ(ends[1].y, 1.0f);
    EXPECT_EQ(ends[1].w, 0.0f);
    // A single point holds everywhere.
    LmTransferFunctionText::tabulate({{0.5f, high}}, ends.data(), 2);
    EXPECT_EQ(ends[0].w, 0.5f);
    EXPECT_EQ(ends[1].x, 1.0f);
}

TEST(LmTransferFunctionTextTest, TheDefaultRampLeavesZeroVoxelsClear)
{
    const std::vector<LmControlPoint> ramp = LmTransferFunctionText::defaultRamp();
    ASSERT_GE(ramp.size(), 2u);
    EXPECT_EQ(ramp.front().value, 0.0f);
    EXPECT_EQ(ramp.front().colour.w, 0.0f);
    EXPECT_EQ(ramp.back().value, 1.0f);
    EXPECT_GT(ramp.back().colour.w, 0.0f);
}

TEST(LmTransferFunctionTextTest, FilesThatCannotBeUsedAreNamedWithTheirLine)
{
    LmTest::LmTempDir directory;
    const std::string good = directory.file("good.tf"), bad = directory.file("bad.tf"),
                      large = directory.file("large.tf");
    ASSERT_TRUE(LmTest::writeFile(good, "# a ramp\n0 0 0 0 0\n1 1 1 1 1\n"));
    ASSERT_TRUE(LmTest::writeFile(bad, "0 0 0 0 0\n\n1 1 one 1 1\n"));
    // More than a megabyte, every line of it a valid comment.
    ASSERT_TRUE(LmTest::writeFile(large, std::string((1 << 20) + 1, '\n')));
    std::vector<LmControlPoint> points;
    std::string error;
    ASSERT_TRUE(LmTransferFunctionText::read(good, points, error)) << error;
    EXPECT_EQ(points.size(), 2u);
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {bad, bad + ":3: g 'one' is not a number"},
        {directory.file("none.tf"), directory.file("none.tf") + ": no such file"},
        {directory.path(), directory.path() + ": not a regular file"},
        {large, large + ": 1048577 bytes is too large for a transfer function (at most 1048576)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(LmTransferFunctionText::read(c.path, points, error));
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
