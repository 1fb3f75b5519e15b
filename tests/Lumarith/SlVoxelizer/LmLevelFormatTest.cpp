#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using SlVoxelizer::LmLevelFormat;

namespace
{
typedef LmLevelFormat::FileName Name;
}

TEST(LmLevelFormatTest, NamesAreBuiltAndReadBack)
{
    EXPECT_EQ("data/model_BR8_B1_L5.nodes", LmLevelFormat::getFileNameNode("data/model", 5, 8));
    EXPECT_EQ("data/model_BR8_B1_L5_C0_uchar4.bricks",
              LmLevelFormat::getFileNameBrick("data/model", 5, 8, 0, "uchar4"));

    const Name node = LmLevelFormat::parseFileName("dir/./m_BR16_B1_L3.nodes");
    EXPECT_EQ(Name::eNodeFile, node.kind);
    EXPECT_EQ("dir/./m", node.baseName);
    EXPECT_EQ(16u, node.brickWidth);
    EXPECT_EQ("16", node.brickWidthText);
    EXPECT_EQ(3u, node.level);

    // A base name may itself hold the symbols of the format: only the end of the name is read.
    const Name brick = LmLevelFormat::parseFileName("a_BR2_B1_L9_x_BR8_B1_L10_C12_float4.bricks");
    EXPECT_EQ(Name::eBrickFile, brick.kind);
    EXPECT_EQ("a_BR2_B1_L9_x", brick.baseName);
    EXPECT_EQ(8u, brick.brickWidth);
    EXPECT_EQ(10u, brick.level);
    EXPECT_EQ(12u, brick.channel);
    EXPECT_EQ("float4", brick.typeName);
}

TEST(LmLevelFormatTest, OtherNamesAreNoDataFiles)
{
    const char* const names[] = {"",
                                 "m.xml",
                                 ".nodes",
                                 "m_BR_B1_L0.nodes",
                                 "m_BR8_B2_L0.nodes",
                                 "m_BR8_B1_L.nodes",
                                 "m_BR8_B1_L0.nodes.bak",
                                 "m_BR8_B1_L0_C0_.bricks",
                                 "m_BR8_B1_L0_C_uchar.bricks",
                                 "m_BR8_B1_L0_C0_uc-har.bricks",
                                 "m_BR8_B1_L0.bricks",
                                 "m_BR8_B1_L0_C0_uchar.nodes"};
    for (const char* name : names)
    {
        EXPECT_EQ(Name::eNotADataFile, LmLevelFormat::parseFileName(name).kind) << name;
    }
}

TEST(LmLevelFormatTest, HugeNumbersSaturateAndHugeNamesAreRefused)
{
    const Name wide = LmLevelFormat::parseFileName("m_BR99999999999_B1_L4294967295_C4294967296_uchar.bricks");
    EXPECT_EQ(Name::eBrickFile, wide.kind);
    EXPECT_EQ(UINT64_MAX, wide.brickWidth);
    EXPECT_EQ("99999999999", wide.brickWidthText);
    EXPECT_EQ(4294967295u, wide.level);
    EXPECT_EQ(UINT64_MAX, wide.channel);

    // Within the bound a long run of digits is read in one pass; beyond it nothing is read at all.
    const std::string digits(LmLevelFormat::cMaxFileNameLength - 20, '7');
    EXPECT_EQ(Name::eNodeFile, LmLevelFormat::parseFileName("m_BR" + digits + "_B1_L0.nodes").kind);
    const std::string longest = "m_BR8_B1_L0.nodes";
    const std::string padding(LmLevelFormat::cMaxFileNameLength - longest.size(), 'd');
    EXPECT_EQ(Name::eNodeFile, LmLevelFormat::parseFileName(padding + longest).kind);
    EXPECT_EQ(Name::eNotADataFile, LmLevelFormat::parseFileName("d" + padding + longest).kind);
    EXPECT_EQ(Name::eNotADataFile,
              LmLevelFormat::parseFileName("m_BR" + std::string(50000, '1') + "_B1_L0.nodes").kind);
}

TEST(LmLevelFormatTest, FinestLevelAndNodeWords)
{
    const struct
    {
        unsigned int resolution;
        unsigned int finest;
    } cases[] = {{0, 0}, {7, 0}, {8, 0}, {15, 0}, {16, 1}, {512, 6}, {8192, 10}, {0xffffffffu, 28}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.finest, LmLevelFormat::getFinestLevel(c.resolution)) << c.resolution;
    }
    EXPECT_EQ(2u, LmLevelFormat::getFinestLevel(64, 16));

    EXPECT_EQ(0x40000000u, LmLevelFormat::makeNodeWord(0));
    EXPECT_EQ(5u, LmLevelFormat::getBrickIndex(LmLevelFormat::makeNodeWord(5)));
    EXPECT_TRUE(LmLevelFormat::isWellFormed(0));
    EXPECT_TRUE(LmLevelFormat::isWellFormed(0x7fffffffu));
    EXPECT_FALSE(LmLevelFormat::isWellFormed(0x3fffffffu));
    EXPECT_FALSE(LmLevelFormat::isWellFormed(0xc0000000u));
    EXPECT_EQ(1000u, LmLevelFormat::getBrickVoxelCount(8));
    EXPECT_EQ(1625ull * 1625 * 1625, LmLevelFormat::getBrickVoxelCount(LmLevelFormat::cMaxBrickWidth));
}

// The sizes of a level's files and bricks, usable where a constant is needed.
TEST(LmLevelFormatTest, SizesOfNodeFilesAndBricks)
{
    static_assert(LmLevelFormat::getBrickVoxelCount(8) == 1000, "a brick of width 8 holds 10³ voxels");
    static_assert(LmLevelFormat::getNodeFileBytes(LmLevelFormat::cMaxLevel) == 4ull << 30,
                  "the largest node file holds 2^30 words");
    EXPECT_EQ(11u, LmLevelFormat::cMaxLevelCount);
    EXPECT_EQ(1u << 30, LmLevelFormat::cMaxBricks);
    const struct
    {
        unsigned int level;
        uint64_t nodes;
        uint64_t bytes;
    } levels[] = {{0, 1, 4}, {1, 8, 32}, {6, 262144, 1048576}, {10, 1073741824, 4294967296}};
    for (const auto& c : levels)
    {
        EXPECT_EQ(c.nodes, LmLevelFormat::getNodeCount(c.level)) << c.level;
        EXPECT_EQ(c.bytes, LmLevelFormat::getNodeFileBytes(c.level)) << c.level;
    }
    EXPECT_EQ(0u, LmLevelFormat::getNodeNumber(4, 0, 0, 0));
    EXPECT_EQ(3u + 4 * (2 + 4 * 1), LmLevelFormat::getNodeNumber(4, 3, 2, 1));
    EXPECT_EQ((uint64_t(1023) * 1024 + 1023) * 1024 + 1023,
              LmLevelFormat::getNodeNumber(1024, 1023, 1023, 1023));

    EXPECT_EQ(10u, LmLevelFormat::getBrickSide(8));
    EXPECT_EQ(27u, LmLevelFormat::getBrickVoxelCount(1));
    EXPECT_EQ(111u, LmLevelFormat::getVoxelNumberInBrick(8, 1, 1, 1));
    EXPECT_EQ(999u, LmLevelFormat::getVoxelNumberInBrick(8, 9, 9, 9));
    EXPECT_EQ(4u + 18 * (2 + 18 * 3), LmLevelFormat::getVoxelNumberInBrick(16, 4, 2, 3));

    // One table of voxel sizes: the type handler's and the format's agree, brick by brick.
    const struct
    {
        SlVoxelizer::LmDataTypeHandler::VoxelDataType type;
        uint64_t brickBytes;
    } types[] = {{SlVoxelizer::LmDataTypeHandler::eUChar, 1000},
                 {SlVoxelizer::LmDataTypeHandler::eUChar4, 4000},
                 {SlVoxelizer::LmDataTypeHandler::eUShort, 2000},
                 {SlVoxelizer::LmDataTypeHandler::eFloat, 4000},
                 {SlVoxelizer::LmDataTypeHandler::eFloat4, 16000}};
    for (const auto& c : types)
    {
        EXPECT_EQ(c.brickBytes, LmLevelFormat::getBrickBytes(8, c.type)) << c.type;
        EXPECT_EQ(SlVoxelizer::LmDataTypeHandler::canalByteSize(c.type),
                  LmLevelFormat::getVoxelBytes(c.type));
    }
    EXPECT_EQ(0u,
              LmLevelFormat::getVoxelBytes(static_cast<SlVoxelizer::LmDataTypeHandler::VoxelDataType>(5)));
    EXPECT_EQ(
        uint64_t(1625) * 1625 * 1625 * 16,
        LmLevelFormat::getBrickBytes(LmLevelFormat::cMaxBrickWidth, SlVoxelizer::LmDataTypeHandler::eFloat4));
}

TEST(LmLevelFormatTest, NodeWordBits)
{
    const struct
    {
        uint32_t word;
        bool empty;
        bool wellFormed;
        bool reserved;
        uint32_t index;
    } words[] = {{0, true, true, false, 0},
                 {0x40000000u, false, true, false, 0},
                 {0x40000007u, false, true, false, 7},
                 {0x7fffffffu, false, true, false, 0x3fffffffu},
                 {0x3fffffffu, false, false, false, 0x3fffffffu},
                 {0x80000000u, false, false, true, 0},
                 {0xc0000001u, false, false, true, 1}};
    for (const auto& c : words)
    {
        EXPECT_EQ(c.empty, LmLevelFormat::isEmpty(c.word)) << std::hex << c.word;
        EXPECT_EQ(c.wellFormed, LmLevelFormat::isWellFormed(c.word)) << std::hex << c.word;
        EXPECT_EQ(c.reserved, LmLevelFormat::hasReservedBit(c.word)) << std::hex << c.word;
        EXPECT_EQ(c.index, LmLevelFormat::getBrickIndex(c.word)) << std::hex << c.word;
    }
    EXPECT_EQ(0x7fffffffu, LmLevelFormat::makeNodeWord(LmLevelFormat::cMaxBricks - 1));
}
