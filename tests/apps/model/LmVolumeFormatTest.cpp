// The voxel type names the commands accept and what a raw volume's file name says about the volume.

#include <apps/lumarith/model/LmVolumeFormat.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

using LmApp::LmVolumeName;
typedef SlVoxelizer::LmDataTypeHandler Types;

TEST(LmVolumeFormatTest, VoxelTypeNamesAndTheirAliases)
{
    const struct
    {
        const char* name;
        bool known;
        LmApp::VoxelType type;
    } cases[] = {
        {"uchar", true, Types::eUChar},   {"uint8", true, Types::eUChar},    {"uchar4", true, Types::eUChar4},
        {"ushort", true, Types::eUShort}, {"uint16", true, Types::eUShort},  {"float", true, Types::eFloat},
        {"float32", true, Types::eFloat}, {"float4", true, Types::eFloat4},  {"UCHAR", false, Types::eUChar},
        {"uint32", false, Types::eUChar}, {"float64", false, Types::eUChar}, {"uchar ", false, Types::eUChar},
        {"", false, Types::eUChar},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A refused name leaves the type as it was.
        LmApp::VoxelType type = Types::eUChar;
        EXPECT_EQ(LmApp::parseVoxelType(c.name, type), c.known);
        EXPECT_EQ(type, c.type);
    }
}

TEST(LmVolumeFormatTest, NamesOfRawVolumes)
{
    const std::string longDirectory = "/" + std::string(5000, 'd') + "/";
    const std::string longName = std::string(300, 'n') + "_1x1x1_uchar.raw";
    const struct
    {
        std::string path;
        bool matches;
        std::string stem;
        uint64_t size[3];
        std::string typeName;
    } cases[] = {
        {"head_256x256x128_uint8.raw", true, "head", {256, 256, 128}, "uint8"},
        {"/data/v_1x2x3_uchar.raw/ct_10x20x30_ushort.raw", true, "ct", {10, 20, 30}, "ushort"},
        // The size is the last one in the name.
        {"a_1x2x3_uchar_4x5x6_float4.raw", true, "a_1x2x3_uchar", {4, 5, 6}, "float4"},
        {"scan_007x8x0009_float.raw", true, "scan", {7, 8, 9}, "float"},
        // Sizes and type names the command refuses still come out of the name, for the message to name.
        {"zero_0x16x16_uchar.raw", true, "zero", {0, 16, 16}, "uchar"},
        {"odd_8x8x8_int12.raw", true, "odd", {8, 8, 8}, "int12"},
        {"big_18446744073709551615x1x1_uchar.raw", true, "big", {18446744073709551615ull, 1, 1}, "uchar"},
        {"_8x8x8_uchar.raw", true, "", {8, 8, 8}, "uchar"},
        {longDirectory + "v_1x2x3_uchar.raw", true, "v", {1, 2, 3}, "uchar"},
        // Any other name gives its stem without the extension.
        {"over_18446744073709551616x1x1_uchar.raw", false, "over_18446744073709551616x1x1_uchar", {}, ""},
        {"two_8x8_uchar.raw", false, "two_8x8_uchar", {}, ""},
        {"neg_-8x8x8_uchar.raw", false, "neg_-8x8x8_uchar", {}, ""},
        {"notype_8x8x8_.raw", false, "notype_8x8x8_", {}, ""},
        {"upper_8x8x8_uchar.RAW", false, "upper_8x8x8_uchar", {}, ""},
        {"packed_8x8x8_uchar.raw.gz", false, "packed_8x8x8_uchar.raw", {}, ""},
        {"volume.raw", false, "volume", {}, ""},
        {"dir.d/volume", false, "volume", {}, ""},
        {".hidden", false, ".hidden", {}, ""},
        // No file name is that long: it is no volume name, and the matcher is not run on it.
        {longName, false, longName.substr(0, longName.size() - 4), {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.substr(0, 80));
        const LmVolumeName name = LmApp::parseVolumeName(c.path);
        EXPECT_EQ(name.matches, c.matches);
        EXPECT_EQ(name.stem, c.stem);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(name.size[axis], c.size[axis]) << "axis " << axis;
        EXPECT_EQ(name.typeName, c.typeName);
    }
}

} // namespace
