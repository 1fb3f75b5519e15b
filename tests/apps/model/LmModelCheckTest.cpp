// The checks every command makes before it reads a model: a model the library wrote passes them, and each
// way a node or brick file can be wrong gives its own fault line, in the words inspect prints.

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>

#include <tests/apps/model/LmLibraryModel.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmModelCheck;
using LmTest::LmRawVolume;
typedef SlVoxelizer::LmDataTypeHandler Types;

// Runs both steps of the check, as inspect and render do, with the progress bar kept off the terminal.
std::vector<std::string> checkModel(LmModelCheck& pCheck)
{
    std::string error;
    if (!pCheck.readDescription(false, error))
        return {error};
    LmTest::LmOutputCapture quiet;
    LmApp::LmProgressBar progress;
    pCheck.checkFiles(progress);
    return pCheck.faults();
}

struct PassingCase
{
    const char* name;
    Types::VoxelDataType type;
    unsigned int size[3];
    unsigned int filled[3]; // voxels [0, filled) on each axis hold data
    unsigned int resolution;
    size_t levels;
};

TEST(LmModelCheckTest, AModelTheLibraryWritesPassesAndIsReportedAsItIs)
{
    const PassingCase cases[] = {
        {"uchar, padded on every axis", Types::eUChar, {20, 13, 33}, {20, 13, 33}, 64, 4},
        {"ushort, data in a corner", Types::eUShort, {32, 32, 32}, {9, 17, 3}, 32, 3},
        {"uchar4, one brick", Types::eUChar4, {8, 8, 8}, {5, 8, 2}, 8, 1},
        {"float", Types::eFloat, {9, 3, 17}, {9, 3, 17}, 32, 3},
        {"float4", Types::eFloat4, {16, 10, 4}, {11, 10, 4}, 16, 2},
    };
    for (const PassingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LmTest::LmTempDir dir;
        LmRawVolume volume(c.type, c.size[0], c.size[1], c.size[2]);
        const unsigned int origin[3] = {0, 0, 0};
        volume.fill(origin, c.filled);
        const std::string description = LmTest::makeLibraryModel(volume, dir.path(), "model");
        ASSERT_FALSE(description.empty());

        LmModelCheck check(description);
        EXPECT_EQ(checkModel(check), std::vector<std::string>());
        const LmApp::LmModelReport& report = check.report();
        EXPECT_EQ(report.resolution, c.resolution);
        EXPECT_EQ(report.brickWidth, 8u);
        EXPECT_EQ(report.channelTypes, std::vector<std::string>{Types::getTypeName(c.type)});
        ASSERT_EQ(report.levels.size(), c.levels);
        // The finest level has a brick for every node the data reach, the root one for all of them.
        uint64_t nodesReached = 1;
        for (int axis = 0; axis < 3; ++axis)
            nodesReached *= (c.filled[axis] + 7) / 8;
        EXPECT_EQ(report.levels.back().bricks, nodesReached);
        EXPECT_EQ(report.levels.front().bricks, 1u);
        for (const LmApp::LmModelLevel& level : report.levels)
        {
            const std::string stem = dir.file("model_BR8_B1_L" + std::to_string(level.index));
            EXPECT_TRUE(level.scanned);
            EXPECT_EQ(level.nodeFile, stem + ".nodes");
            ASSERT_EQ(level.brickFiles.size(), 1u);
            EXPECT_EQ(level.brickFiles[0].path, stem + "_C0_" + Types::getTypeName(c.type) + ".bricks");
            EXPECT_EQ(static_cast<uint64_t>(level.brickFiles[0].bytes),
                      level.bricks * 1000 * Types::canalByteSize(c.type));
        }
    }
}

// A 32³ uchar model of three levels with two bricks on its finest level, level 2 (4³ nodes): brick 0 at node
// (2, 0, 1), node word 18, and brick 1 at node (1, 2, 3), node word 57.
class LmModelCheckFaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LmRawVolume volume(Types::eUChar, 32, 32, 32);
        const unsigned int first[2][3] = {{17, 1, 9}, {23, 7, 15}};
        const unsigned int second[2][3] = {{9, 17, 25}, {15, 23, 31}};
        volume.fill(first[0], first[1]);
        volume.fill(second[0], second[1]);
        _description = LmTest::makeLibraryModel(volume, _dir.path(), "model");
        ASSERT_FALSE(_description.empty());
        ASSERT_EQ(word(2, 18), 0x40000000u);
        ASSERT_EQ(word(2, 57), 0x40000001u);
    }

    std::string nodes(unsigned int pLevel) const
    {
        return _dir.file("model_BR8_B1_L" + std::to_string(pLevel) + ".nodes");
    }
    std::string bricks(unsigned int pLevel) const
    {
        return _dir.file("model_BR8_B1_L" + std::to_string(pLevel) + "_C0_uchar.bricks");
    }
    uint32_t word(unsigned int pLevel, size_t pNode) const
    {
        const std::string words = LmTest::readFile(nodes(pLevel));
        uint32_t value = 0;
        std::memcpy(&value, words.data() + 4 * pNode, 4);
        return value;
    }
    void setWord(unsigned int pLevel, size_t pNode, uint32_t pWord) const
    {
        std::string words = LmTest::readFile(nodes(pLevel));
        std::memcpy(&words[4 * pNode], &pWord, 4);
        ASSERT_TRUE(LmTest::writeFile(nodes(pLevel), words));
    }

    LmTest::LmTempDir _dir;
    std::string _description;
};

TEST_F(LmModelCheckFaultTest, EachBrokenFileGivesItsFaultLines)
{
    const std::string nodes2 = nodes(2), bricks2 = bricks(2);
    const struct
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> faults;
    } cases[] = {
        {"bit 31 set",
         [&] { setWord(2, 57, 0xc0000001u); },
         {nodes2 + ": 1 node word with bit 31 set (first: 0xc0000001 at node (1, 2, 3))",
          // A word with bit 31 set names no brick, so the brick file holds one more than the words use.
          bricks2 + ": 2000 bytes, expected 1000 (1 bricks x 1000 voxels x 1 bytes)"}},
        {"bit 31 set twice",
         [&]
         {
             setWord(2, 57, 0xc0000001u);
             setWord(2, 18, 0x80000000u);
         },
         {nodes2 + ": 2 node words with bit 31 set (first: 0x80000000 at node (2, 0, 1))",
          bricks2 + ": 2000 bytes, expected 0 (0 bricks x 1000 voxels x 1 bytes)"}},
        {"bit 30 clear on an empty node",
         [&] { setWord(2, 36, 0x00000002u); },
         {nodes2 +
          ": 1 node word neither empty nor flagged with a brick (bit 30 clear) (first: 0x00000002 at "
          "node (0, 1, 2))"}},
        {"brick index out of range",
         [&] { setWord(2, 57, 0x40000002u); },
         {nodes2 + ": 1 node word with a brick index not below the brick count 2 (first: 0x40000002 at node "
                   "(1, 2, 3))"}},
        {"brick index used twice",
         [&] { setWord(2, 57, 0x40000000u); },
         {nodes2 + ": 1 node word reusing a brick index already used by another node (first: 0x40000000 at "
                   "node (1, 2, 3))"}},
        {"node file one word short",
         [&] { fs::resize_file(nodes2, 252); },
         {nodes2 + ": 252 bytes, expected 256 (4 x 4^3 for level 2)"}},
        {"node file of a coarser level one word long",
         [&] { fs::resize_file(nodes(1), 36); },
         {nodes(1) + ": 36 bytes, expected 32 (4 x 2^3 for level 1)"}},
        {"node file and brick file both short",
         [&]
         {
             fs::resize_file(nodes2, 255);
             fs::resize_file(bricks2, 1500);
         },
         {nodes2 + ": 255 bytes, expected 256 (4 x 4^3 for level 2)",
          bricks2 + ": 1500 bytes, not a whole number of bricks of 1000 bytes"}},
        {"brick file one byte short",
         [&] { fs::resize_file(bricks2, 1999); },
         // The second brick is not whole in the file, so its index is beyond the bricks the file holds.
         {nodes2 + ": 1 node word with a brick index not below the brick count 1 (first: 0x40000001 at node "
                   "(1, 2, 3))",
          bricks2 + ": 1999 bytes, expected 2000 (2 bricks x 1000 voxels x 1 bytes)"}},
        {"brick file with a brick no node uses",
         [&] { fs::resize_file(bricks2, 3000); },
         {bricks2 + ": 3000 bytes, expected 2000 (2 bricks x 1000 voxels x 1 bytes)"}},
        {"brick file missing", [&] { fs::remove(bricks2); }, {bricks2 + ": missing"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string savedNodes = LmTest::readFile(nodes2), savedBricks = LmTest::readFile(bricks2),
                          savedCoarser = LmTest::readFile(nodes(1));
        c.change();
        LmModelCheck check(_description);
        EXPECT_EQ(checkModel(check), c.faults);
        fs::remove_all(bricks2);
        ASSERT_TRUE(LmTest::writeFile(nodes2, savedNodes) && LmTest::writeFile(bricks2, savedBricks) &&
                    LmTest::writeFile(nodes(1), savedCoarser));
    }
}

// A file that is there but cannot be read is a fault of its own, whichever file of the model it is. Root
// reads every file, so the check runs in a child that gives root up.
TEST_F(LmModelCheckFaultTest, AFileThatCannotBeReadIsNamedSo)
{
    fs::permissions(_dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string bricks2 = bricks(2);
    for (const std::string& file : {_description, nodes(1), bricks2})
    {
        SCOPED_TRACE(file);
        fs::permissions(file, fs::perms::none);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ends[0]);
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            LmModelCheck check(_description);
            std::string faults;
            for (const std::string& fault : checkModel(check))
                faults += fault + "\n";
            _exit(write(ends[1], faults.data(), faults.size()) == ssize_t(faults.size()) ? 0 : 3);
        }
        close(ends[1]);
        std::string faults;
        char buffer[4096];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
            faults.append(buffer, size_t(got));
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(faults, file + ": cannot read: Permission denied\n");
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    }
}

TEST(LmModelCheckTest, WhatIsNoModelDescriptionIsRefusedWithTheReason)
{
    LmTest::LmTempDir dir;
    const std::string missing = dir.file("missing.xml"), directory = dir.file("directory.xml"),
                      text = dir.file("text.xml"), other = dir.file("other.xml");
    fs::create_directory(directory);
    ASSERT_TRUE(LmTest::writeFile(text, "nodes and bricks\n"));
    ASSERT_TRUE(LmTest::writeFile(other, "<Scene><Camera /></Scene>\n"));
    const struct
    {
        const std::string& path;
        std::string error;
    } cases[] = {
        {missing, missing + ": no such file"},
        {directory, directory + ": not a regular file"},
        // The reader's own "XML ERROR" line says why.
        {text, text + ": not a model description (XML ERROR Failed to load file " + text + ")"},
        {other,
         other + ": not a model description (XML ERROR Wrong Syntax : expected \"Model\", read \"Scene\")"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        LmModelCheck check(c.path);
        std::string error;
        EXPECT_FALSE(check.readDescription(false, error));
        EXPECT_EQ(error, c.error);

        // The variant that prints says the same on stderr, and nothing on stdout.
        LmModelCheck printing(c.path);
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(printing.readDescription(false));
        capture.stop();
        EXPECT_EQ(capture.err(), "lumarith: " + error + "\n");
        EXPECT_EQ(capture.out(), "");
    }
}

} // namespace
