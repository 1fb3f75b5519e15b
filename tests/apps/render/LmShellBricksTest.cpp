// The shells of a level's empty nodes: every empty node whose bordered box holds a non-zero voxel of the
// volume gets one, equal to the bordered brick the volume would give that node (zeros inside, the border
// from the bricks beside it), numbered after the level's bricks; the coarser nodes that hold a shell are
// known; other empty nodes stay empty.

#include <apps/lumarith/render/LmShellBricks.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using LmApp::LmShellBricks;

const unsigned int cLevel = 2, cNodes = 1u << cLevel, cWidth = 4, cSide = cWidth + 2,
                   cResolution = cNodes * cWidth;
const size_t cBrickVoxels = size_t(cSide) * cSide * cSide;

typedef std::function<uint16_t(int, int, int)> Volume;

// The bordered brick of node (pX, pY, pZ), 0 outside the volume, and whether its interior holds a non-zero
// voxel.
std::vector<uint16_t> brickOf(const Volume& pVolume, unsigned int pX, unsigned int pY, unsigned int pZ,
                              bool& pInterior)
{
    std::vector<uint16_t> brick(cBrickVoxels);
    pInterior = false;
    for (unsigned int k = 0; k < cSide; ++k)
        for (unsigned int j = 0; j < cSide; ++j)
            for (unsigned int i = 0; i < cSide; ++i)
            {
                const int x = int(pX * cWidth + i) - 1, y = int(pY * cWidth + j) - 1,
                          z = int(pZ * cWidth + k) - 1;
                const int r = int(cResolution);
                const uint16_t value =
                    x >= 0 && y >= 0 && z >= 0 && x < r && y < r && z < r ? pVolume(x, y, z) : uint16_t(0);
                brick[(size_t(k) * cSide + j) * cSide + i] = value;
                pInterior = pInterior || (value != 0 && i > 0 && j > 0 && k > 0 && i <= cWidth &&
                                          j <= cWidth && k <= cWidth);
            }
    return brick;
}

bool anyNonZero(const std::vector<uint16_t>& pBrick)
{
    for (const uint16_t value : pBrick)
        if (value != 0)
            return true;
    return false;
}

TEST(LmShellBricksTest, EmptyNodesBesideNonZeroVoxelsGetTheirBorderedBrick)
{
    const struct
    {
        const char* what;
        Volume volume;
        unsigned int shells;
    } cases[] = {
        // Voxel (3, 3, 3) is the last of node (0, 0, 0) on every axis: the seven nodes beside it by a face,
        // an edge or the corner take it into their borders.
        {"a voxel at a node's corner",
         [](int x, int y, int z) { return uint16_t(x == 3 && y == 3 && z == 3 ? 700 : 0); }, 7},
        // Voxel (4, 2, 3) of node (1, 0, 0): its first in x, its last in z.
        {"a voxel at a face and an edge",
         [](int x, int y, int z) { return uint16_t(x == 4 && y == 2 && z == 3 ? 9 : 0); }, 3},
        {"a voxel inside a node",
         [](int x, int y, int z) { return uint16_t(x == 6 && y == 9 && z == 10 ? 1 : 0); }, 0},
        // At the volume's faces there is no node beyond.
        {"a voxel at the volume's corner",
         [](int x, int y, int z) { return uint16_t(x == 15 && y == 15 && z == 15 ? 3 : 0); }, 0},
        // Two layers of nodes: the layers of empty nodes on either side take its faces.
        {"a slab, values rising", [](int, int, int z) { return uint16_t(z >= 4 && z <= 11 ? 100 * z : 0); },
         32},
        {"nothing", [](int, int, int) { return uint16_t(0); }, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words(size_t(cNodes) * cNodes * cNodes, 0u);
        std::vector<uint16_t> bricks;
        for (unsigned int z = 0; z < cNodes; ++z)
            for (unsigned int y = 0; y < cNodes; ++y)
                for (unsigned int x = 0; x < cNodes; ++x)
                {
                    bool interior;
                    const std::vector<uint16_t> brick = brickOf(c.volume, x, y, z, interior);
                    if (!interior)
                        continue;
                    words[(size_t(z) * cNodes + y) * cNodes + x] =
                        0x40000000u | static_cast<uint32_t>(bricks.size() / cBrickVoxels);
                    bricks.insert(bricks.end(), brick.begin(), brick.end());
                }
        const uint64_t brickCount = bricks.size() / cBrickVoxels;
        const std::vector<uint32_t> fileWords = words;
        LmShellBricks shells(words.data(), cLevel, cWidth, sizeof(uint16_t), brickCount);
        // In reverse order: which brick comes first changes nothing.
        for (uint64_t b = brickCount; b-- > 0;)
            ASSERT_TRUE(
                shells.addBrick(b, reinterpret_cast<const unsigned char*>(&bricks[b * cBrickVoxels])));
        shells.finish();
        EXPECT_EQ(shells.count(), c.shells);
        ASSERT_EQ(shells.scalars().size(), shells.count() * cBrickVoxels * sizeof(uint16_t));

        std::vector<bool> coarser[cLevel];
        for (unsigned int l = 0; l < cLevel; ++l)
            coarser[l].assign(size_t(1) << (3 * l), false);
        std::vector<unsigned int> named(shells.count(), 0);
        for (unsigned int z = 0; z < cNodes; ++z)
            for (unsigned int y = 0; y < cNodes; ++y)
                for (unsigned int x = 0; x < cNodes; ++x)
                {
                    const size_t node = (size_t(z) * cNodes + y) * cNodes + x;
                    SCOPED_TRACE("node " + std::to_string(x) + " " + std::to_string(y) + " " +
                                 std::to_string(z));
                    if (fileWords[node] != 0)
                    {
                        EXPECT_EQ(words[node], fileWords[node]);
                        continue;
                    }
                    bool interior;
                    const std::vector<uint16_t> expected = brickOf(c.volume, x, y, z, interior);
                    if (!anyNonZero(expected))
                    {
                        EXPECT_EQ(words[node], 0u);
                        continue;
                    }
                    ASSERT_EQ(words[node] & 0xc0000000u, 0x40000000u);
                    const uint64_t index = words[node] & 0x3fffffffu;
                    ASSERT_GE(index, brickCount);
                    ASSERT_LT(index, brickCount + shells.count());
                    ++named[index - brickCount];
                    std::vector<uint16_t> shell(cBrickVoxels);
                    std::memcpy(shell.data(), &shells.scalars()[(index - brickCount) * cBrickVoxels * 2],
                                cBrickVoxels * 2);
                    EXPECT_EQ(shell, expected);
                    for (unsigned int l = 0; l < cLevel; ++l)
                    {
                        const unsigned int shift = cLevel - l, n = 1u << l;
                        coarser[l][(size_t(z >> shift) * n + (y >> shift)) * n + (x >> shift)] = true;
                    }
                }
        EXPECT_EQ(std::vector<unsigned int>(shells.count(), 1u), named) << "each shell is one node's";
        for (unsigned int l = 0; l < cLevel; ++l)
            for (uint64_t node = 0; node < coarser[l].size(); ++node)
                EXPECT_EQ(shells.holdsShell(l, node), coarser[l][node]) << "level " << l << " node " << node;
    }
}

} // namespace
