/*
 * Checks that 4 x 4 matrices are narrowed from double to float element by element with their index
 * order kept, for a single matrix and for two matrices in one call.
 */
#include <LmGraphics/LmGraphicsUtils.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using LmGraphics::LmGraphicsUtils;

TEST(LmGraphicsUtilsTest, CopyGLMatrixConvertsEachElementInPlace)
{
    double source[16];
    for (int i = 0; i < 16; ++i)
    {
        // Runs from -3.0 to 4.5 in steps of 0.5, values a float holds exactly, so the comparison
        // can be exact.
        source[i] = 0.5 * i - 3.0;
    }
    // Three elements a float cannot hold: 1e300 and -1e300 lie beyond its range and become
    // infinities, and 0.1 is rounded to 0.1f.
    source[5] = 1e300;
    source[6] = -1e300;
    source[7] = 0.1;
    float destination[16] = {};
    LmGraphicsUtils::copyGLMatrix(destination, source);
    for (int i = 0; i < 16; ++i)
    {
        if (i == 5 || i == 6 || i == 7)
        {
            continue;
        }
        EXPECT_EQ(destination[i], static_cast<float>(0.5 * i - 3.0)) << "index " << i;
    }
    EXPECT_EQ(destination[5], std::numeric_limits<float>::infinity());
    EXPECT_EQ(destination[6], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(destination[7], 0.1f);
}

TEST(LmGraphicsUtilsTest, CopyGLMatricesConvertsBothMatrices)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Three different values in neighbouring places reveal a swapped or transposed element.
    translation[12] = 2.0;
    translation[13] = -3.0;
    translation[14] = 4.25;
    float first[16] = {};
    float second[16] = {};
    LmGraphicsUtils::copyGLMatrices(first, identity, second, translation);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(first[i], static_cast<float>(identity[i])) << "index " << i;
        EXPECT_EQ(second[i], static_cast<float>(translation[i])) << "index " << i;
    }

    float third[16] = {};
    float fourth[16] = {};
    // One source may serve for both destinations, and then both results have to agree.
    LmGraphicsUtils::copyGLMatrices(third, translation, fourth, translation);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(third[i], fourth[i]) << "index " << i;
    }
}

} // namespace
