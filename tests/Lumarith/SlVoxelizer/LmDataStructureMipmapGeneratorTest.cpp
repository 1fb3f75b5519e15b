#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>

#include <tests/Lumarith/SlVoxelizer/LmMemoryBudget.h>
#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataStructureMipmapGenerator;
using SlVoxelizer::LmDataTypeHandler;

namespace
{
typedef std::vector<LmDataTypeHandler::VoxelDataType> Types;

class LmDataStructureMipmapGeneratorTest : public ::testing::Test
{
protected:
    bool generate(unsigned int pResolution, const Types& pTypes, std::string* pOut = nullptr)
    {
        LmTest::LmOutputCapture capture;
        const bool result = LmDataStructureMipmapGenerator::generateMipmapPyramid(_base, pResolution, pTypes);
        if (pOut != nullptr)
        {
            *pOut = capture.out();
        }
        return result;
    }

    // Writes eight voxels (a 2 × 2 × 2 block at the origin) of channel pChannel with the given raw values.
    void writeBlock(LmDataStructureIOHandler& pStore, unsigned int pChannel,
                    const std::vector<std::string>& pValues)
    {
        for (unsigned int v = 0; v < 8; ++v)
        {
            unsigned int p[3] = {v & 1, (v >> 1) & 1, v >> 2};
            pStore.setVoxel(p, pValues[v].data(), pChannel, 0);
        }
    }

    std::string coarseVoxel(unsigned int pChannel, const Types& pTypes)
    {
        LmDataStructureIOHandler coarse(_base, 0, 8, pTypes, false);
        unsigned int origin[3] = {0, 0, 0};
        char out[16] = {};
        coarse.getVoxel(origin, out, pChannel);
        return std::string(out, LmDataTypeHandler::canalByteSize(pTypes[pChannel]));
    }

    LmTest::LmTempDir _dir;
    std::string _base = _dir.file("model");
};

template <typename T> std::string bytesOf(std::initializer_list<T> pValues)
{
    std::string bytes;
    for (T value : pValues)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    return bytes;
}
} // namespace

TEST_F(LmDataStructureMipmapGeneratorTest, ResolutionEightHasNoCoarserLevel)
{
    {
        LmDataStructureIOHandler store(_base, 0, 8, LmDataTypeHandler::eUChar, true);
        unsigned int p[3] = {3, 3, 3};
        const unsigned char value = 9;
        store.setVoxel(p, &value, 0, 0);
    }
    const std::string before = LmTest::readFile(_base + "_BR8_B1_L0_C0_uchar.bricks");
    std::string out;
    EXPECT_TRUE(generate(8, {LmDataTypeHandler::eUChar}, &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(before, LmTest::readFile(_base + "_BR8_B1_L0_C0_uchar.bricks"));
}

TEST_F(LmDataStructureMipmapGeneratorTest, ResolutionBelowEightIsRefused)
{
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(
        LmDataStructureMipmapGenerator::generateMipmapPyramid(_base, 4, {LmDataTypeHandler::eUChar}));
    EXPECT_EQ(
        "LmDataStructureMipmapGenerator::generateMipmapPyramid : data resolution 4 is below the brick width "
        "8: the model has no finest level\n",
        capture.err());
    EXPECT_EQ("", LmTest::readFile(_base + "_BR8_B1_L0.nodes"));
}

TEST_F(LmDataStructureMipmapGeneratorTest, OneCoarserNodeGetsABrickWhenAnyChildHasOne)
{
    {
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, true);
        unsigned int p[3] = {12, 3, 9};
        const unsigned char value = 80;
        store.setVoxel(p, &value, 0, 0);
    }
    std::string out;
    EXPECT_TRUE(generate(16, {LmDataTypeHandler::eUChar}, &out));
    EXPECT_EQ("SlVoxelizerEngine::mipmap : level : 0\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 0 / 0 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 1 / 0 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 0 / 1 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 1 / 1 ] - 2\n"
              "LmDataStructureIOHandler::computeBorders()\n"
              "computeBorders - Node : [ x / 0 / 0 ] - 1 - channel [ 0 / 1 ]\n",
              out);
    EXPECT_EQ(std::string("\x00\x00\x00\x40", 4), LmTest::readFile(_base + "_BR8_B1_L0.nodes"));
    LmDataStructureIOHandler coarse(_base, 0, 8, LmDataTypeHandler::eUChar, false);
    unsigned int q[3] = {6, 1, 4};
    unsigned char value = 0;
    coarse.getVoxel(q, &value, 0);
    EXPECT_EQ(10, value);
}

TEST_F(LmDataStructureMipmapGeneratorTest, EveryTypeIsFilteredOnWholeValues)
{
    struct Case
    {
        const char* name;
        LmDataTypeHandler::VoxelDataType type;
        std::vector<std::string> values;
        std::string expected;
    };
    auto uchar4s = [](std::initializer_list<unsigned int> pX, unsigned char pY)
    {
        std::vector<std::string> values;
        for (unsigned int x : pX)
            values.push_back(bytesOf<uint8_t>({uint8_t(x), pY, 255, 0}));
        return values;
    };
    const std::vector<Case> cases = {
        {"uchar4 one high voxel", LmDataTypeHandler::eUChar4, uchar4s({0, 0, 0, 0, 0, 0, 0, 7}, 3),
         bytesOf<uint8_t>({0, 3, 255, 0})},
        {"uchar4 ramp", LmDataTypeHandler::eUChar4, uchar4s({1, 2, 3, 4, 5, 6, 7, 8}, 200),
         bytesOf<uint8_t>({4, 200, 255, 0})},
        {"uchar all 255", LmDataTypeHandler::eUChar, std::vector<std::string>(8, "\xff"), "\xff"},
        {"ushort rounds down",
         LmDataTypeHandler::eUShort,
         {bytesOf<uint16_t>({60000}), bytesOf<uint16_t>({60000}), bytesOf<uint16_t>({60000}),
          bytesOf<uint16_t>({60000}), bytesOf<uint16_t>({1}), bytesOf<uint16_t>({2}), bytesOf<uint16_t>({3}),
          bytesOf<uint16_t>({4})},
         bytesOf<uint16_t>({30001})},
        {"float average",
         LmDataTypeHandler::eFloat,
         {bytesOf<float>({0.5f}), bytesOf<float>({1.5f}), bytesOf<float>({-2.0f}), bytesOf<float>({4.0f}),
          bytesOf<float>({0.0f}), bytesOf<float>({0.0f}), bytesOf<float>({0.0f}), bytesOf<float>({1000.0f})},
         bytesOf<float>({125.5f})},
        {"float4 per component", LmDataTypeHandler::eFloat4,
         std::vector<std::string>(8, bytesOf<float>({1.0f, -8.0f, 0.25f, 1024.5f})),
         bytesOf<float>({1.0f, -8.0f, 0.25f, 1024.5f})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            LmDataStructureIOHandler store(_base, 1, 8, c.type, true);
            writeBlock(store, 0, c.values);
        }
        ASSERT_TRUE(generate(16, {c.type}));
        EXPECT_EQ(c.expected, coarseVoxel(0, {c.type}));
    }
}

TEST_F(LmDataStructureMipmapGeneratorTest, EveryChannelIsFiltered)
{
    const Types types = {LmDataTypeHandler::eUChar4, LmDataTypeHandler::eFloat};
    {
        LmDataStructureIOHandler store(_base, 1, 8, types, true);
        writeBlock(store, 0, std::vector<std::string>(8, bytesOf<uint8_t>({8, 16, 24, 32})));
        writeBlock(store, 1,
                   {bytesOf<float>({1}), bytesOf<float>({2}), bytesOf<float>({3}), bytesOf<float>({4}),
                    bytesOf<float>({5}), bytesOf<float>({6}), bytesOf<float>({7}), bytesOf<float>({8})});
    }
    ASSERT_TRUE(generate(16, types));
    EXPECT_EQ(bytesOf<uint8_t>({8, 16, 24, 32}), coarseVoxel(0, types));
    EXPECT_EQ(bytesOf<float>({4.5f}), coarseVoxel(1, types));
}

TEST_F(LmDataStructureMipmapGeneratorTest, PyramidMatchesNodeByNodeGenerationAndIsRepeatable)
{
    const Types types = {LmDataTypeHandler::eUChar4, LmDataTypeHandler::eUShort};
    const std::string reference = _dir.file("reference");
    for (const std::string& base : {_base, reference})
    {
        std::minstd_rand random(11);
        LmDataStructureIOHandler store(base, 3, 8, types, true);
        // Sparse clusters so that coarser nodes have both empty and non-empty children.
        for (int n = 0; n < 4000; ++n)
        {
            const unsigned int cluster = unsigned(random() % 6);
            unsigned int p[3] = {unsigned((cluster * 23 + random() % 9) % 64),
                                 unsigned((cluster * 41 + random() % 9) % 64),
                                 unsigned((cluster * 13 + random() % 9) % 64)};
            const uint32_t value = uint32_t(random());
            store.setVoxel(p, &value, unsigned(random() % 2), 0);
        }
    }
    ASSERT_TRUE(generate(64, types));
    LmTest::referenceMipmapPyramid(reference, 64, types);

    const auto files = LmTest::modelFiles(_base, 3, types);
    const auto referenceFiles = LmTest::modelFiles(reference, 3, types);
    std::vector<std::string> first;
    for (size_t f = 0; f < files.size(); ++f)
    {
        first.push_back(LmTest::readFile(files[f]));
        EXPECT_FALSE(first.back().empty()) << files[f];
        EXPECT_TRUE(first.back() == LmTest::readFile(referenceFiles[f])) << files[f];
    }
    ASSERT_TRUE(generate(64, types));
    for (size_t f = 0; f < files.size(); ++f)
    {
        EXPECT_TRUE(first[f] == LmTest::readFile(files[f])) << "second run differs: " << files[f];
    }
}

TEST_F(LmDataStructureMipmapGeneratorTest, TiledPyramidMatchesNodeByNodeGeneration)
{
    const Types types = {LmDataTypeHandler::eFloat4, LmDataTypeHandler::eUChar};
    const std::string reference = _dir.file("reference");
    for (const std::string& base : {_base, reference})
    {
        std::minstd_rand random(17);
        LmDataStructureIOHandler store(base, 3, 8, types, true);
        for (int n = 0; n < 3000; ++n)
        {
            unsigned int p[3] = {unsigned(random() % 64), unsigned(random() % 64), unsigned(random() % 64)};
            const uint32_t value[4] = {uint32_t(random()) % 1000, 7, uint32_t(random()), 0};
            store.setVoxel(p, value, unsigned(random() % 2), 0);
        }
    }
    LmTest::referenceMipmapPyramid(reference, 64, types);
    for (size_t budget : LmTest::cTileBudgets)
    {
        SCOPED_TRACE(budget);
        {
            LmTest::LmMemoryBudget limit(budget);
            ASSERT_TRUE(generate(64, types));
        }
        const auto files = LmTest::modelFiles(_base, 3, types);
        const auto referenceFiles = LmTest::modelFiles(reference, 3, types);
        for (size_t f = 0; f < files.size(); ++f)
        {
            EXPECT_TRUE(LmTest::readFile(files[f]) == LmTest::readFile(referenceFiles[f])) << files[f];
        }
    }
}

// A level of node words only, without a data channel, is a level like any other.
TEST_F(LmDataStructureMipmapGeneratorTest, ANodeOnlyModelGetsItsPyramid)
{
    std::string nodes(4 * 8, '\0');
    const uint32_t word = 0x40000000u;
    std::memcpy(&nodes[4 * 5], &word, 4); // node (1, 0, 1)
    ASSERT_TRUE(LmTest::writeFile(_base + "_BR8_B1_L1.nodes", nodes));
    ASSERT_TRUE(generate(16, {}));
    EXPECT_EQ(std::string("\0\0\0\x40", 4), LmTest::readFile(_base + "_BR8_B1_L0.nodes"));
}

TEST_F(LmDataStructureMipmapGeneratorTest, MissingFinestLevelGivesAnEmptyPyramid)
{
    ASSERT_TRUE(generate(32, {LmDataTypeHandler::eUChar}));
    EXPECT_EQ(std::string(4 * 8, '\0'), LmTest::readFile(_base + "_BR8_B1_L1.nodes"));
    EXPECT_EQ("", LmTest::readFile(_base + "_BR8_B1_L0_C0_uchar.bricks"));
}

TEST_F(LmDataStructureMipmapGeneratorTest, UnwritableDirectoryFails)
{
    _base = _dir.file("missing/model");
    std::string out;
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(
        LmDataStructureMipmapGenerator::generateMipmapPyramid(_base, 32, {LmDataTypeHandler::eUChar}));
    EXPECT_NE(std::string::npos, capture.err().find("cannot create")) << capture.err();
}
