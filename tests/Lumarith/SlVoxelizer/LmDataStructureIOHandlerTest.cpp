#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <tests/Lumarith/SlVoxelizer/LmMemoryBudget.h>
#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <unistd.h>

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;

namespace
{
typedef std::vector<LmDataTypeHandler::VoxelDataType> Types;

uint32_t wordAt(const std::string& pBytes, size_t pIndex)
{
    uint32_t word = 0;
    std::memcpy(&word, pBytes.data() + 4 * pIndex, 4);
    return word;
}

// Byte offset of brick coordinates (i, j, k) of brick b in a brick file of width 8.
size_t brickVoxelOffset(size_t pBrick, size_t pI, size_t pJ, size_t pK, size_t pVoxelBytes)
{
    return (pBrick * 1000 + (pK * 10 + pJ) * 10 + pI) * pVoxelBytes;
}

class LmDataStructureIOHandlerTest : public ::testing::Test
{
protected:
    LmTest::LmTempDir _dir;
    std::string _base = _dir.file("model");
};
} // namespace

TEST_F(LmDataStructureIOHandlerTest, FileNamesFollowTheLevelLayout)
{
    EXPECT_EQ("data/model_BR8_B1_L5.nodes", LmDataStructureIOHandler::getFileNameNode("data/model", 5, 8));
    EXPECT_EQ("data/model_BR8_B1_L5_C0_uchar4.bricks",
              LmDataStructureIOHandler::getFileNameBrick("data/model", 5, 8, 0, "uchar4"));
    EXPECT_EQ("m_BR16_B1_L10_C12_float.bricks",
              LmDataStructureIOHandler::getFileNameBrick("m", 10, 16, 12, "float"));
}

TEST_F(LmDataStructureIOHandlerTest, NewLevelZeroHasOneEmptyNodeAndEmptyBrickFiles)
{
    {
        LmDataStructureIOHandler store(_base, 0, 8,
                                       Types{LmDataTypeHandler::eUChar4, LmDataTypeHandler::eFloat}, true);
        EXPECT_TRUE(store.isValid());
        EXPECT_EQ(0u, store.getBrickNumber());
        EXPECT_FLOAT_EQ(1.0f / 8, store.getVoxelSize());
    }
    EXPECT_EQ(std::string(4, '\0'), LmTest::readFile(_base + "_BR8_B1_L0.nodes"));
    EXPECT_EQ("", LmTest::readFile(_base + "_BR8_B1_L0_C0_uchar4.bricks"));
    EXPECT_EQ("", LmTest::readFile(_base + "_BR8_B1_L0_C1_float.bricks"));
}

TEST_F(LmDataStructureIOHandlerTest, VoxelsLandAtTheirDocumentedBytes)
{
    {
        LmDataStructureIOHandler store(_base, 1, 8,
                                       Types{LmDataTypeHandler::eUChar4, LmDataTypeHandler::eUShort}, true);
        unsigned int second[3] = {9, 2, 12}; // node (1, 0, 1), brick coordinates (2, 3, 5)
        unsigned int first[3] = {0, 0, 0};   // node (0, 0, 0), brick coordinates (1, 1, 1)
        const unsigned char color[4] = {1, 2, 3, 4};
        const uint16_t value = 0xBEEF;
        store.setVoxel(second, color, 0, 0);
        EXPECT_EQ(1u, store.getBrickNumber());
        store.setVoxel(first, &value, 1, 0);
        EXPECT_EQ(2u, store.getBrickNumber());
    }
    const std::string nodes = LmTest::readFile(_base + "_BR8_B1_L1.nodes");
    ASSERT_EQ(32u, nodes.size());
    EXPECT_EQ(0x40000001u, wordAt(nodes, 0));
    EXPECT_EQ(0x40000000u, wordAt(nodes, (1 * 2 + 0) * 2 + 1));
    for (size_t node : {1, 2, 3, 4, 6, 7})
    {
        EXPECT_EQ(0u, wordAt(nodes, node)) << node;
    }

    // Every channel got both bricks, in the order of first write.
    const std::string colors = LmTest::readFile(_base + "_BR8_B1_L1_C0_uchar4.bricks");
    const std::string values = LmTest::readFile(_base + "_BR8_B1_L1_C1_ushort.bricks");
    ASSERT_EQ(2 * 1000 * 4u, colors.size());
    ASSERT_EQ(2 * 1000 * 2u, values.size());
    EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), colors.substr(brickVoxelOffset(0, 2, 3, 5, 4), 4));
    EXPECT_EQ(std::string("\xEF\xBE", 2), values.substr(brickVoxelOffset(1, 1, 1, 1, 2), 2));
    EXPECT_EQ(std::string(1000 * 2, '\0'), values.substr(0, 2000));
}

TEST_F(LmDataStructureIOHandlerTest, VoxelsReadBackBeforeAndAfterWriteBackAndReopen)
{
    unsigned int position[3] = {13, 7, 3};
    unsigned int elsewhere[3] = {0, 15, 15};
    const float value = 2.5f;
    float read = 0;
    {
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eFloat, true);
        store.setVoxel(position, &value, 0, 0);
        store.getVoxel(position, &read, 0);
        EXPECT_EQ(value, read);
        store.getVoxel(elsewhere, &read, 0); // moves to an empty node: the first one is written back
        EXPECT_EQ(0.0f, read);
        store.getVoxel(position, &read, 0);
        EXPECT_EQ(value, read);
        EXPECT_EQ(1u, store.getBrickNumber()) << "reading an empty node allocates no brick";
    }
    LmDataStructureIOHandler reopened(_base, 1, 8, LmDataTypeHandler::eFloat, false);
    EXPECT_EQ(1u, reopened.getBrickNumber());
    float position01[3] = {13.5f / 16, 7.2f / 16, 3.9f / 16};
    reopened.getVoxel(position01, &read, 0);
    EXPECT_EQ(value, read);
    EXPECT_EQ(1000u * 4, LmTest::readFile(_base + "_BR8_B1_L1_C0_float.bricks").size());
}

TEST_F(LmDataStructureIOHandlerTest, PartialWritesAndBrickCopies)
{
    LmDataStructureIOHandler store(_base, 0, 8, LmDataTypeHandler::eUChar4, true);
    unsigned int position[3] = {4, 4, 4};
    const unsigned char full[4] = {10, 20, 30, 40};
    const unsigned char x = 99;
    store.setVoxel(position, full, 0, 0);
    store.setVoxel(position, &x, 0, 1);
    unsigned char read[4];
    store.getVoxel(position, read, 0);
    EXPECT_EQ(std::string("\x63\x14\x1E\x28", 4), std::string(reinterpret_cast<char*>(read), 4));

    unsigned int node[3] = {0, 0, 0};
    EXPECT_EQ(0x40000000u, store.getNode(node));
    std::vector<unsigned char> brick(4000);
    store.getBrick(node, brick.data(), 0);
    EXPECT_EQ(99, brick[((5 * 10 + 5) * 10 + 5) * 4]);
    brick[0] = 7;
    store.setBrick(node, brick.data(), 0);
    std::vector<unsigned char> again(4000);
    store.getBrick(node, again.data(), 0);
    EXPECT_EQ(brick, again);
}

TEST_F(LmDataStructureIOHandlerTest, SetBrickOnAnEmptyNodeChangesNothingOnDisk)
{
    {
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, true);
        std::vector<unsigned char> brick(1000, 5);
        unsigned int node[3] = {1, 1, 1};
        store.setBrick(node, brick.data(), 0);
        unsigned int other[3] = {0, 0, 0};
        store.getNode(other);
        EXPECT_EQ(0u, store.getNode(node));
        EXPECT_EQ(0u, store.getBrickNumber());
    }
    EXPECT_EQ(std::string(32, '\0'), LmTest::readFile(_base + "_BR8_B1_L1.nodes"));
    EXPECT_EQ("", LmTest::readFile(_base + "_BR8_B1_L1_C0_uchar.bricks"));
}

TEST_F(LmDataStructureIOHandlerTest, PositionConversions)
{
    LmDataStructureIOHandler store(_base, 6, 8, LmDataTypeHandler::eUChar, true);
    EXPECT_FLOAT_EQ(1.0f / 512, store.getVoxelSize());
    float origin[3] = {0, 0, 0};
    float inside[3] = {0.5f, 0.999f, 17.5f / 512};
    unsigned int out[3];
    store.getVoxelPositionInBrick(origin, out);
    EXPECT_EQ((std::vector<unsigned int>{1, 1, 1}), std::vector<unsigned int>(out, out + 3));
    store.getVoxelPosition(inside, out);
    EXPECT_EQ((std::vector<unsigned int>{256, 511, 17}), std::vector<unsigned int>(out, out + 3));
    store.getVoxelPositionInBrick(inside, out);
    EXPECT_EQ((std::vector<unsigned int>{1, 8, 2}), std::vector<unsigned int>(out, out + 3));
    store.getNodePosition(inside, out);
    EXPECT_EQ((std::vector<unsigned int>{32, 63, 2}), std::vector<unsigned int>(out, out + 3));

    // Products with no unsigned 32-bit value must not land inside the level: 2^32 and -4294967040 would wrap
    // to 0 and 256, and 1e20 and NaN have no defined conversion at all.
    float outside[3] = {8388608.0f, -8388607.5f, 1e20f};
    float nan[3] = {std::nanf(""), 0.0f, 0.0f};
    store.getVoxelPosition(outside, out);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_GE(out[axis], 512u) << "axis " << axis;
    }
    store.getNodePosition(nan, out);
    EXPECT_GE(out[0], 64u);
}

TEST_F(LmDataStructureIOHandlerTest, BordersHoldTheNeighboursInteriors)
{
    LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, true);
    // Every voxel of nodes (0, 0, 0) and (1, 1, 1) and (1, 0, 0) gets a distinct value.
    std::vector<unsigned int> filled = {0, 7, 1};
    for (unsigned int node : filled)
    {
        const unsigned int nx = node & 1, ny = (node >> 1) & 1, nz = node >> 2;
        for (unsigned int k = 0; k < 8; ++k)
            for (unsigned int j = 0; j < 8; ++j)
                for (unsigned int i = 0; i < 8; ++i)
                {
                    unsigned int p[3] = {nx * 8 + i, ny * 8 + j, nz * 8 + k};
                    const unsigned char value = static_cast<unsigned char>(1 + i + 8 * j + 3 * k + 50 * node);
                    store.setVoxel(p, &value, 0, 0);
                }
    }
    // Remember a border voxel that faces the outside of the grid.
    unsigned int origin[3] = {0, 0, 0};
    std::vector<unsigned char> before(1000);
    store.getBrick(origin, before.data(), 0);

    LmTest::LmOutputCapture capture;
    store.computeBorders();
    EXPECT_EQ("LmDataStructureIOHandler::computeBorders()\n"
              "computeBorders - Node : [ x / 0 / 0 ] - 2 - channel [ 0 / 1 ]\n"
              "computeBorders - Node : [ x / 1 / 0 ] - 2 - channel [ 0 / 1 ]\n"
              "computeBorders - Node : [ x / 0 / 1 ] - 2 - channel [ 0 / 1 ]\n"
              "computeBorders - Node : [ x / 1 / 1 ] - 2 - channel [ 0 / 1 ]\n",
              capture.out());

    auto voxel = [&](unsigned int pNodeIndex, unsigned int i, unsigned int j, unsigned int k)
    {
        unsigned int node[3] = {pNodeIndex & 1, (pNodeIndex >> 1) & 1, pNodeIndex >> 2};
        std::vector<unsigned char> brick(1000);
        store.getBrick(node, brick.data(), 0);
        return brick[(k * 10 + j) * 10 + i];
    };
    for (unsigned int j = 1; j <= 8; ++j)
    {
        EXPECT_EQ(voxel(0, 8, j, 3), voxel(1, 0, j, 3)) << "face of (1,0,0) facing (0,0,0)";
        EXPECT_EQ(voxel(1, 1, j, 3), voxel(0, 9, j, 3)) << "face of (0,0,0) facing (1,0,0)";
    }
    EXPECT_EQ(voxel(0, 8, 8, 8), voxel(7, 0, 0, 0)) << "corner of (1,1,1) from (0,0,0)";
    EXPECT_EQ(voxel(7, 1, 1, 1), voxel(0, 9, 9, 9)) << "corner of (0,0,0) from (1,1,1)";
    EXPECT_EQ(0, voxel(0, 5, 9, 5)) << "border facing the empty node (0,1,0) stays zero";
    std::vector<unsigned char> after(1000);
    store.getBrick(origin, after.data(), 0);
    for (unsigned int j = 0; j < 10; ++j)
        for (unsigned int i = 0; i < 10; ++i)
        {
            EXPECT_EQ(before[(0 * 10 + j) * 10 + i], after[(0 * 10 + j) * 10 + i]) << "outer face k = 0";
        }
}

TEST_F(LmDataStructureIOHandlerTest, SlabBordersMatchNodeByNodeBordersOnARandomLevel)
{
    const Types types = {LmDataTypeHandler::eUChar4, LmDataTypeHandler::eFloat};
    const std::string reference = _dir.file("reference");
    std::minstd_rand random(7);
    for (const std::string& base : {_base, reference})
    {
        random.seed(7);
        LmDataStructureIOHandler store(base, 2, 8, types, true);
        for (int n = 0; n < 3000; ++n)
        {
            unsigned int p[3] = {unsigned(random() % 32), unsigned(random() % 32), unsigned(random() % 32)};
            const uint32_t value = static_cast<uint32_t>(random());
            store.setVoxel(p, &value, unsigned(random() % 2), 0);
        }
        if (base == reference)
        {
            LmTest::referenceComputeBorders(store);
        }
        else
        {
            LmTest::LmOutputCapture quiet;
            store.computeBorders();
        }
    }
    const auto files = LmTest::modelFiles(_base, 2, types);
    const auto referenceFiles = LmTest::modelFiles(reference, 2, types);
    for (size_t f = 6; f < files.size(); ++f) // levels 0 and 1 were never written
    {
        const std::string bytes = LmTest::readFile(files[f]);
        EXPECT_FALSE(bytes.empty()) << files[f];
        EXPECT_TRUE(bytes == LmTest::readFile(referenceFiles[f])) << files[f];
    }
}

// A level whose slabs do not fit the memory budget is bordered in tiles of node rows, with the same result.
TEST_F(LmDataStructureIOHandlerTest, TiledBordersMatchNodeByNodeBorders)
{
    const Types types = {LmDataTypeHandler::eFloat4, LmDataTypeHandler::eUChar};
    const std::string reference = _dir.file("reference");
    auto fill = [&](const std::string& pBase)
    {
        std::minstd_rand random(5);
        LmDataStructureIOHandler store(pBase, 3, 8, types, true);
        for (int n = 0; n < 6000; ++n)
        {
            unsigned int p[3] = {unsigned(random() % 64), unsigned(random() % 64), unsigned(random() % 40)};
            const uint32_t value[4] = {uint32_t(random()), 1, 2, 3};
            store.setVoxel(p, value, unsigned(random() % 2), 0);
        }
        return store.getBrickNumber();
    };
    fill(reference);
    {
        LmDataStructureIOHandler store(reference, 3, 8, types, false);
        LmTest::referenceComputeBorders(store);
    }
    for (size_t budget : LmTest::cTileBudgets)
    {
        SCOPED_TRACE(budget);
        ASSERT_GT(fill(_base), 100u);
        {
            LmTest::LmMemoryBudget limit(budget);
            LmTest::LmOutputCapture quiet;
            LmDataStructureIOHandler store(_base, 3, 8, types, false);
            store.computeBorders();
            EXPECT_TRUE(store.isValid());
            quiet.stop();
            // One progress line per node row, in z, y order, whatever the tiles.
            std::string lines = "LmDataStructureIOHandler::computeBorders()\n";
            for (int channel = 0; channel < 2; ++channel)
                for (int z = 0; z < 8; ++z)
                    for (int y = 0; y < 8; ++y)
                        lines += "computeBorders - Node : [ x / " + std::to_string(y) + " / " +
                                 std::to_string(z) + " ] - 8 - channel [ " + std::to_string(channel) +
                                 " / 2 ]\n";
            EXPECT_EQ(lines, quiet.out());
        }
        const auto files = LmTest::modelFiles(_base, 3, types);
        const auto referenceFiles = LmTest::modelFiles(reference, 3, types);
        for (size_t f = 9; f < files.size(); ++f) // levels 0 to 2 were never written
        {
            EXPECT_TRUE(LmTest::readFile(files[f]) == LmTest::readFile(referenceFiles[f])) << files[f];
        }
    }
}

TEST_F(LmDataStructureIOHandlerTest, MissingDirectoryIsReportedOnceAndNothingIsDone)
{
    LmTest::LmOutputCapture capture;
    {
        LmDataStructureIOHandler store(_dir.file("missing/model"), 1, 8, LmDataTypeHandler::eUChar, true);
        EXPECT_FALSE(store.isValid());
        unsigned int p[3] = {1, 2, 3};
        const unsigned char value = 4;
        unsigned char read = 9;
        store.setVoxel(p, &value, 0, 0);
        store.getVoxel(p, &read, 0);
        EXPECT_EQ(0, read);
        store.computeBorders();
        EXPECT_EQ(0u, store.getBrickNumber());
    }
    EXPECT_EQ("LmDataStructureIOHandler : cannot create '" + _dir.file("missing/model") +
                  "_BR8_B1_L1.nodes': No such file or directory\n",
              capture.err());
}

TEST_F(LmDataStructureIOHandlerTest, LevelsTheNodeArithmeticCannotHoldAreRefused)
{
    const struct
    {
        unsigned int level;
        unsigned int width;
        std::string problem;
    } cases[] = {
        {11, 8, "level 11 is beyond the largest level 10"},
        {0, 0, "brick width 0 is outside 1 to 1623"},
        // (1624 + 2)³ voxels overflow the 32-bit brick size, and the voxel numbers with it.
        {0, 1624, "brick width 1624 is outside 1 to 1623"},
    };
    for (const auto& c : cases)
    {
        LmTest::LmOutputCapture capture;
        {
            LmDataStructureIOHandler store(_base, c.level, c.width, LmDataTypeHandler::eUChar, true);
            EXPECT_FALSE(store.isValid());
        }
        EXPECT_EQ("LmDataStructureIOHandler : cannot open level '" +
                      LmDataStructureIOHandler::getFileNameNode(_base, c.level, c.width) + "': " + c.problem +
                      "\n",
                  capture.err());
    }
}

// The library throws nothing of its own: a brick buffer that cannot be allocated is a failure of the store.
TEST_F(LmDataStructureIOHandlerTest, ABrickBufferThatCannotBeAllocatedIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process on an allocation this large";
#endif
    // (1623 + 2)³ float4 voxels take 68 GB, more than these machines hold.
    LmTest::LmOutputCapture capture;
    {
        LmDataStructureIOHandler store(_base, 0, 1623, LmDataTypeHandler::eFloat4, true);
        EXPECT_FALSE(store.isValid());
        unsigned int p[3] = {1, 1, 1};
        const float value[4] = {1, 2, 3, 4};
        store.setVoxel(p, value, 0, 0);
        store.computeBorders();
    }
    capture.stop();
    EXPECT_EQ("LmDataStructureIOHandler : cannot allocate a brick buffer of " +
                  std::to_string(uint64_t(1625) * 1625 * 1625 * 16) + " bytes for '" + _base +
                  "_BR1623_B1_L0.nodes'\n",
              capture.err());
    EXPECT_EQ("", LmTest::readFile(_base + "_BR1623_B1_L0_C0_float4.bricks"));
}

TEST_F(LmDataStructureIOHandlerTest, TruncatedFilesAreReportedWhenReopened)
{
    {
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, true);
        unsigned int p[3] = {1, 2, 3};
        const unsigned char value = 4;
        store.setVoxel(p, &value, 0, 0);
    }
    const std::string nodes = _base + "_BR8_B1_L1.nodes";
    const std::string bricks = _base + "_BR8_B1_L1_C0_uchar.bricks";
    const std::string nodeBytes = LmTest::readFile(nodes);

    ASSERT_TRUE(LmTest::writeFile(bricks, std::string(999, '\0')));
    {
        LmTest::LmOutputCapture capture;
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, false);
        EXPECT_FALSE(store.isValid());
        EXPECT_EQ("LmDataStructureIOHandler : '" + bricks +
                      "' is truncated: 999 bytes for 1 bricks of 1000 bytes\n",
                  capture.err());
    }
    ASSERT_TRUE(LmTest::writeFile(nodes, nodeBytes.substr(0, 30)));
    {
        LmTest::LmOutputCapture capture;
        LmDataStructureIOHandler store(_base, 1, 8, LmDataTypeHandler::eUChar, false);
        EXPECT_FALSE(store.isValid());
        EXPECT_NE(std::string::npos, capture.err().find("'" + nodes + "' is truncated")) << capture.err();
    }
    EXPECT_EQ(30u, LmTest::readFile(nodes).size()) << "a failed store writes nothing back";
}

TEST_F(LmDataStructureIOHandlerTest, ReopeningAMissingLevelCreatesItEmpty)
{
    LmDataStructureIOHandler store(_base, 2, 8, LmDataTypeHandler::eUShort, false);
    EXPECT_TRUE(store.isValid());
    EXPECT_EQ(0u, store.getBrickNumber());
    EXPECT_EQ(std::string(4 * 64, '\0'), LmTest::readFile(_base + "_BR8_B1_L2.nodes"));
}

TEST_F(LmDataStructureIOHandlerTest, FailedWritesAreReportedAndStopFurtherWork)
{
    {
        LmDataStructureIOHandler store(_base, 0, 8, LmDataTypeHandler::eUChar, true);
    }
    const std::string bricks = _base + "_BR8_B1_L0_C0_uchar.bricks";
    std::remove(bricks.c_str());
    ASSERT_EQ(0, symlink("/dev/full", bricks.c_str()));

    LmTest::LmOutputCapture capture;
    LmDataStructureIOHandler store(_base, 0, 8, LmDataTypeHandler::eUChar, false);
    EXPECT_TRUE(store.isValid());
    unsigned int p[3] = {1, 1, 1};
    const unsigned char value = 3;
    store.setVoxel(p, &value, 0, 0);
    store.setVoxel(p, &value, 0, 0);
    EXPECT_FALSE(store.isValid());
    EXPECT_EQ("LmDataStructureIOHandler : cannot write to '" + bricks + "': No space left on device\n",
              capture.err());
}
