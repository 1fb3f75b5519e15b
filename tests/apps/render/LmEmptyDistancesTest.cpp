// How far empty space reaches from each empty node towards each octant: the side of the largest cube of
// empty nodes with the node at its corner, growing towards the octant, space beyond the level's faces
// counting as empty; compared with the cubes counted node by node.

#include <apps/lumarith/render/LmEmptyDistances.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{

using LmApp::LmEmptyDistances;

const unsigned int cLevel = 3;
const int cNodes = 1 << cLevel;

// The side of the largest cube of empty nodes from (pX, pY, pZ) towards pOctant, counted node by node.
unsigned int countedSide(const std::vector<uint32_t>& pWords, int pX, int pY, int pZ, unsigned int pOctant)
{
    const int sx = pOctant & 1u ? -1 : 1, sy = pOctant & 2u ? -1 : 1, sz = pOctant & 4u ? -1 : 1;
    auto empty = [&](int pI, int pJ, int pK)
    {
        const int x = pX + sx * pI, y = pY + sy * pJ, z = pZ + sz * pK;
        const bool inside = x >= 0 && y >= 0 && z >= 0 && x < cNodes && y < cNodes && z < cNodes;
        return !inside || pWords[(size_t(z) * cNodes + y) * cNodes + x] == 0;
    };
    unsigned int side = 0;
    for (; side < LmEmptyDistances::cMaxReach; ++side)
    {
        // A cube as wide as the level grows by nodes beyond its faces alone, without end.
        if (side >= unsigned(cNodes))
            return LmEmptyDistances::cMaxReach;
        // The cube of side + 1 adds the nodes whose largest offset is side.
        bool grows = true;
        for (unsigned int k = 0; k <= side && grows; ++k)
            for (unsigned int j = 0; j <= side && grows; ++j)
                for (unsigned int i = 0; i <= side && grows; ++i)
                    if (i == side || j == side || k == side)
                        grows = empty(int(i), int(j), int(k));
        if (!grows)
            break;
    }
    return side;
}

TEST(LmEmptyDistancesTest, EachSideIsTheLargestEmptyCubeTowardsItsOctant)
{
    const struct
    {
        const char* what;
        std::function<bool(int, int, int)> brick;
    } cases[] = {
        {"one brick in the middle", [](int x, int y, int z) { return x == 4 && y == 3 && z == 5; }},
        {"bricks at two corners",
         [](int x, int y, int z) { return (x + y + z == 0) || (x == 7 && y == 7 && z == 7); }},
        {"a slab across y", [](int, int y, int) { return y == 2; }},
        {"a hollow shell",
         [](int x, int y, int z)
         {
             const int d = (2 * x - 7) * (2 * x - 7) + (2 * y - 7) * (2 * y - 7) + (2 * z - 7) * (2 * z - 7);
             return d >= 100 && d <= 150;
         }},
        {"scattered bricks", [](int x, int y, int z) { return (x * 7 + y * 13 + z * 5) % 11 == 0; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words(size_t(cNodes) * cNodes * cNodes, 0u);
        uint32_t bricks = 0;
        for (int z = 0; z < cNodes; ++z)
            for (int y = 0; y < cNodes; ++y)
                for (int x = 0; x < cNodes; ++x)
                    if (c.brick(x, y, z))
                        words[(size_t(z) * cNodes + y) * cNodes + x] = 0x40000000u | bricks++;
        ASSERT_GT(bricks, 0u);
        const std::vector<uint8_t> sides = LmEmptyDistances::compute(words.data(), cLevel);
        ASSERT_EQ(sides.size(), 8 * words.size());
        size_t wrong = 0, longer = 0;
        for (unsigned int octant = 0; octant < 8; ++octant)
            for (int z = 0; z < cNodes; ++z)
                for (int y = 0; y < cNodes; ++y)
                    for (int x = 0; x < cNodes; ++x)
                    {
                        const size_t node = (size_t(z) * cNodes + y) * cNodes + x;
                        const unsigned int expected = countedSide(words, x, y, z, octant);
                        wrong += sides[octant * words.size() + node] != expected;
                        longer += expected > 1;
                    }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(longer, 0u) << "some cubes reach beyond their node";
    }
}

TEST(LmEmptyDistancesTest, ALevelWithoutBricksReachesFarthestAndLargeLevelsHaveNone)
{
    const std::vector<uint32_t> none(size_t(cNodes) * cNodes * cNodes, 0u);
    const std::vector<uint8_t> sides = LmEmptyDistances::compute(none.data(), cLevel);
    ASSERT_EQ(sides.size(), 8 * none.size());
    for (const uint8_t side : sides)
        ASSERT_EQ(side, LmEmptyDistances::cMaxReach);
    const std::vector<uint32_t> large(size_t(1) << (3 * (LmEmptyDistances::cMaxLevel + 1)), 0u);
    EXPECT_TRUE(LmEmptyDistances::compute(large.data(), LmEmptyDistances::cMaxLevel + 1).empty());
}

TEST(LmEmptyDistancesTest, TheOctantFollowsTheSignsOfTheDirection)
{
    EXPECT_EQ(LmEmptyDistances::octant(1.0f, 2.0f, 3.0f), 0u);
    EXPECT_EQ(LmEmptyDistances::octant(-1.0f, 2.0f, 0.0f), 1u);
    EXPECT_EQ(LmEmptyDistances::octant(0.5f, -2.0f, -0.1f), 6u);
    EXPECT_EQ(LmEmptyDistances::octant(-0.5f, -2.0f, -0.1f), 7u);
}

} // namespace
