#include <Lumarith/SlCore/LmTypes.h>

#include <gtest/gtest.h>

namespace
{

TEST(LmTypesTest, Float4x4IsColumnMajor)
{
    // A translation by (5, 6, 7) as glGetFloatv returns it: the offsets at indices 12..14.
    float4x4 m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}};
    EXPECT_EQ(m(0, 3), 5.0f);
    EXPECT_EQ(m(1, 3), 6.0f);
    EXPECT_EQ(m(2, 3), 7.0f);
    EXPECT_EQ(m(3, 0), 0.0f);
    m(3, 0) = 2.0f;
    EXPECT_EQ(m.m[3], 2.0f);
}

} // namespace
