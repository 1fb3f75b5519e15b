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
