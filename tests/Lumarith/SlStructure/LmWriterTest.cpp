#include <Lumarith/SlStructure/LmWriter.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>
#include <tests/support/LmTmpfs.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

struct WriterSettings
{
    std::string name;
    unsigned int maxResolution;
    unsigned int brickWidth;
    unsigned int nbDataChannels;
    std::vector<std::string> typeNames;
};

void configure(SlStructure::LmWriter& pWriter, const std::string& pDirectory, const WriterSettings& pSettings)
{
    pWriter.setModelDirectory(pDirectory.c_str());
    pWriter.setModelName(pSettings.name.c_str());
    pWriter.setModelMaxResolution(pSettings.maxResolution);
    pWriter.setBrickWidth(pSettings.brickWidth);
    pWriter.setNbDataChannels(pSettings.nbDataChannels);
    pWriter.setDataTypeNames(pSettings.typeNames);
}

bool pathExists(const std::string& pPath)
{
    struct stat status;
    return lstat(pPath.c_str(), &status) == 0;
}

struct LayoutCase
{
    const char* label;
    WriterSettings settings;
    const char* console;
    const char* file;
};

const LayoutCase cLayoutCases[] = {
    {"two levels, two channels",
     {"model", 1, 8, 2, {"uchar4", "float"}},
     "8 1\n",
     "<Model name=\"model\" directory=\".\" nbLevels=\"2\">\n"
     "    <NodeTree>\n"
     "        <Level id=\"0\" filename=\"model_BR8_B1_L0.nodes\" />\n"
     "        <Level id=\"1\" filename=\"model_BR8_B1_L1.nodes\" />\n"
     "    </NodeTree>\n"
     "    <BrickData brickResolution=\"8\" borderSize=\"1\">\n"
     "        <Channel id=\"0\" name=\"unknown\" type=\"uchar4\">\n"
     "            <Level id=\"0\" filename=\"model_BR8_B1_L0_C0_uchar4.bricks\" />\n"
     "            <Level id=\"1\" filename=\"model_BR8_B1_L1_C0_uchar4.bricks\" />\n"
     "        </Channel>\n"
     "        <Channel id=\"1\" name=\"unknown\" type=\"float\">\n"
     "            <Level id=\"0\" filename=\"model_BR8_B1_L0_C1_float.bricks\" />\n"
     "            <Level id=\"1\" filename=\"model_BR8_B1_L1_C1_float.bricks\" />\n"
     "        </Channel>\n"
     "    </BrickData>\n"
     "</Model>\n"},
    // Type names beyond the channel count are not described.
    {"one level, no channel",
     {"m", 0, 16, 0, {"uchar"}},
     "16 0\n",
     "<Model name=\"m\" directory=\".\" nbLevels=\"1\">\n"
     "    <NodeTree>\n"
     "        <Level id=\"0\" filename=\"m_BR16_B1_L0.nodes\" />\n"
     "    </NodeTree>\n"
     "    <BrickData brickResolution=\"16\" borderSize=\"1\" />\n"
     "</Model>\n"},
    // The level count is unsigned and wraps; the console line prints signed.
    {"largest level index",
     {"m", 4294967295u, 3000000000u, 0, {}},
     "-1294967296 -1\n",
     "<Model name=\"m\" directory=\".\" nbLevels=\"0\">\n"
     "    <NodeTree />\n"
     "    <BrickData brickResolution=\"3000000000\" borderSize=\"1\" />\n"
     "</Model>\n"},
};

TEST(LmWriterTest, SavesTheExactLayout)
{
    for (const LayoutCase& layout : cLayoutCases)
    {
        SCOPED_TRACE(layout.label);
        LmTest::LmTempDir dir;
        SlStructure::LmWriter writer;
        configure(writer, dir.path(), layout.settings);

        LmTest::LmOutputCapture capture;
        const bool written = writer.write();
        capture.stop();

        EXPECT_TRUE(written);
        EXPECT_EQ(capture.out(), layout.console);
        EXPECT_EQ(capture.err(), "");
        EXPECT_EQ(LmTest::readFile(dir.file(layout.settings.name + ".xml")), layout.file);
    }
}

TEST(LmWriterTest, RewritesAnExistingDescriptionWhole)
{
    LmTest::LmTempDir dir;
    const std::string path = dir.file("model.xml");
    ASSERT_TRUE(LmTest::writeFile(path, std::string(4096, 'x')));
    SlStructure::LmWriter writer;
    configure(writer, dir.path(), cLayoutCases[0].settings);

    LmTest::LmOutputCapture capture;
    EXPECT_TRUE(writer.write());
    const std::string first = LmTest::readFile(path);
    EXPECT_TRUE(writer.write());
    capture.stop();

    EXPECT_EQ(first, cLayoutCases[0].file);
    EXPECT_EQ(LmTest::readFile(path), first);
}

TEST(LmWriterTest, RefusesFewerTypeNamesThanChannels)
{
    LmTest::LmTempDir dir;
    SlStructure::LmWriter writer;
    configure(writer, dir.path(), {"m", 2, 8, 2, {"uchar4"}});

    LmTest::LmOutputCapture capture;
    const bool written = writer.write();
    capture.stop();

    EXPECT_FALSE(written);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "XML ERROR Model m has 2 data channels but 1 type names, " + dir.file("m.xml") +
                                 " not written\n");
    EXPECT_FALSE(pathExists(dir.file("m.xml")));
}

struct SaveFailureCase
{
    const char* label;
    // Prepares the temp dir and returns the model directory to write into.
    std::function<std::string(const LmTest::LmTempDir&)> prepare;
    const char* reason;
};

TEST(LmWriterTest, ReportsADescriptionItCannotSave)
{
    const SaveFailureCase cases[] = {
        {"missing directory", [](const LmTest::LmTempDir& pDir) { return pDir.file("absent"); },
         "No such file or directory"},
        {"full device",
         [](const LmTest::LmTempDir& pDir)
         {
             EXPECT_EQ(symlink("/dev/full", pDir.file("m.xml").c_str()), 0);
             return pDir.path();
         },
         "No space left on device"},
    };
    for (const SaveFailureCase& failure : cases)
    {
        SCOPED_TRACE(failure.label);
        LmTest::LmTempDir dir;
        const std::string directory = failure.prepare(dir);
        SlStructure::LmWriter writer;
        configure(writer, directory, {"m", 0, 8, 1, {"uchar"}});

        LmTest::LmOutputCapture capture;
        const bool written = writer.write();
        capture.stop();

        EXPECT_FALSE(written);
        EXPECT_EQ(capture.out(), "8 0\n");
        EXPECT_EQ(capture.err(),
                  "XML ERROR Failed to save file " + directory + "/m.xml : " + failure.reason + "\n");
        // Nothing that could pass for a description is left behind.
        EXPECT_FALSE(pathExists(directory + "/m.xml"));
    }
}

TEST(LmWriterTest, ReportsAFullFileSystemAndLeavesNoPartialDescription)
{
    LmTest::LmTmpfs disk(64 * 1024);
    if (!disk.isMounted())
    {
        GTEST_SKIP() << disk.reason();
    }
    ASSERT_TRUE(disk.fill("filler"));
    SlStructure::LmWriter writer;
    configure(writer, disk.path(), {"m", 3, 8, 2, {"uchar", "float"}});

    LmTest::LmOutputCapture capture;
    const bool written = writer.write();
    capture.stop();

    EXPECT_FALSE(written);
    EXPECT_EQ(capture.err(),
              "XML ERROR Failed to save file " + disk.file("m.xml") + " : No space left on device\n");
    EXPECT_FALSE(pathExists(disk.file("m.xml")));
}

} // namespace
