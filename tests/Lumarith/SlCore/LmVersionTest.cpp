#include <Lumarith/SlCore/LmVersion.h>

#include <gtest/gtest.h>

#include <climits>

namespace
{

using SlCore::LmVersion;

TEST(LmVersionTest, NumbersAndTextAreOnePointZeroPointZero)
{
    EXPECT_EQ(LmVersion::getMajor(), 1u);
    EXPECT_EQ(LmVersion::getMinor(), 0u);
    EXPECT_EQ(LmVersion::getPatch(), 0u);
    EXPECT_EQ(LmVersion::getVersion(), "1.0.0");
    // The second call is served from the cache and must give the same text.
    EXPECT_EQ(LmVersion::getVersion(), LmVersion::getVersion());
}

TEST(LmVersionTest, IsAtLeastComparesLexicographically)
{
    struct Case
    {
        unsigned int major, minor, patch;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, 0, true},  {0, 99, 99, true},       {0, UINT_MAX, UINT_MAX, true},
        {1, 0, 0, true},  {1, 0, 1, false},        {1, 1, 0, false},
        {2, 0, 0, false}, {UINT_MAX, 0, 0, false}, {1, UINT_MAX, 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(LmVersion::isAtLeast(c.major, c.minor, c.patch), c.expected)
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(LmVersionTest, NoFeatureIsKnown)
{
    for (const char* name : {"", "cuda", "1.0.0", "isAtLeast"})
    {
        EXPECT_FALSE(LmVersion::hasFeature(name)) << '"' << name << '"';
    }
}

} // namespace
