/*
 * Pins down that setResolution stores width and height unchanged, and that initialize and finalize
 * return false without touching them. A zero size is the one input whose outcome depends on the
 * build: it is stored when NDEBUG removes the assertions and aborts otherwise, so exactly one of
 * the last two tests is compiled.
 */
#include <Lumarith/SlUtils/LmImageDownscaling.h>

#include <gtest/gtest.h>

namespace
{

using SlUtils::LmImageDownscaling;

TEST(LmImageDownscalingTest, StartsEmptyAndStoresTheResolutionAsGiven)
{
    LmImageDownscaling downscaling;
    EXPECT_EQ(downscaling.getWidth(), 0u);
    EXPECT_EQ(downscaling.getHeight(), 0u);

    downscaling.setResolution(320, 240);
    EXPECT_EQ(downscaling.getWidth(), 320u);
    EXPECT_EQ(downscaling.getHeight(), 240u);

    // Odd sizes are not rounded.
    downscaling.setResolution(1, 4097);
    EXPECT_EQ(downscaling.getWidth(), 1u);
    EXPECT_EQ(downscaling.getHeight(), 4097u);
}

TEST(LmImageDownscalingTest, InitializeAndFinalizeReturnFalseAndKeepTheResolution)
{
    LmImageDownscaling downscaling;
    downscaling.setResolution(320, 240);
    EXPECT_FALSE(downscaling.initialize());
    EXPECT_FALSE(downscaling.finalize());
    EXPECT_EQ(downscaling.getWidth(), 320u);
    EXPECT_EQ(downscaling.getHeight(), 240u);
}

#ifdef NDEBUG
TEST(LmImageDownscalingTest, ZeroSizesAreStoredWithoutAssertions)
{
    LmImageDownscaling downscaling;
    downscaling.setResolution(0, 240);
    EXPECT_EQ(downscaling.getWidth(), 0u);
    EXPECT_EQ(downscaling.getHeight(), 240u);
}
#else
TEST(LmImageDownscalingDeathTest, ZeroSizesAreCallerErrors)
{
    LmImageDownscaling downscaling;
    // The pattern is a regular expression, so the bars are escaped; bare ones would mean
    // alternation and could match other text.
    EXPECT_DEATH(downscaling.setResolution(0, 240), "pWidth == 0 \\|\\| pHeight == 0");
    EXPECT_DEATH(downscaling.setResolution(320, 0), "pWidth == 0 \\|\\| pHeight == 0");
}
#endif

} // namespace
