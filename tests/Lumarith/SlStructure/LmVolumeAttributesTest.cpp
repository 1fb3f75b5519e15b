#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlStructure/LmVolumeAttributes.h>
#include <Lumarith/SlStructure/LmWriter.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SlStructure::LmVolumeAttributes;

namespace
{
void writeModel(const std::string& pDirectory, const LmVolumeAttributes* pAttributes)
{
    SlStructure::LmWriter writer;
    writer.setModelDirectory(pDirectory.c_str());
    writer.setModelName("m");
    writer.setModelMaxResolution(1);
    writer.setBrickWidth(8);
    writer.setNbDataChannels(1);
    writer.setDataTypeNames({"float"});
    if (pAttributes != nullptr)
    {
        writer.setVolumeAttributes(*pAttributes);
    }
    LmTest::LmOutputCapture quiet;
    ASSERT_TRUE(writer.write());
}

LmVolumeAttributes ctAttributes()
{
    LmVolumeAttributes attributes;
    attributes.setExtent(128, 96, 24);
    attributes.setSpacing(0.9375, 0.9375, 3.5);
    attributes.setValueRanges({{-1024.0, 3071.0}});
    return attributes;
}
} // namespace

TEST(LmVolumeAttributesTest, TheyFollowBrickDataOwnAttributes)
{
    LmTest::LmTempDir dir;
    const LmVolumeAttributes attributes = ctAttributes();
    writeModel(dir.path(), &attributes);
    EXPECT_EQ("<Model name=\"m\" directory=\".\" nbLevels=\"2\">\n"
              "    <NodeTree>\n"
              "        <Level id=\"0\" filename=\"m_BR8_B1_L0.nodes\" />\n"
              "        <Level id=\"1\" filename=\"m_BR8_B1_L1.nodes\" />\n"
              "    </NodeTree>\n"
              "    <BrickData brickResolution=\"8\" borderSize=\"1\" volumeExtent=\"128 96 24\" "
              "voxelSpacing=\"0.9375 0.9375 3.5\" valueRanges=\"-1024 3071\">\n"
              "        <Channel id=\"0\" name=\"unknown\" type=\"float\">\n"
              "            <Level id=\"0\" filename=\"m_BR8_B1_L0_C0_float.bricks\" />\n"
              "            <Level id=\"1\" filename=\"m_BR8_B1_L1_C0_float.bricks\" />\n"
              "        </Channel>\n"
              "    </BrickData>\n"
              "</Model>\n",
              LmTest::readFile(dir.file("m.xml")));
}

// The model reader reads a description with them exactly as one without: the same lines, files, resolution.
TEST(LmVolumeAttributesTest, TheModelReaderPassesOverThem)
{
    LmTest::LmTempDir plain, extended;
    writeModel(plain.path(), nullptr);
    const LmVolumeAttributes attributes = ctAttributes();
    writeModel(extended.path(), &attributes);
    std::vector<std::string> outputs, files;
    std::vector<unsigned int> resolutions;
    for (const std::string& directory : {plain.path(), extended.path()})
    {
        SlStructure::LmReader reader;
        LmTest::LmOutputCapture capture;
        ASSERT_TRUE(reader.read((directory + "/m.xml").c_str()));
        capture.stop();
        EXPECT_EQ("", capture.err());
        std::string out = capture.out();
        std::string list;
        for (std::string name : reader.getFilenames())
        {
            list += name.substr(directory.size()) + "\n";
        }
        // The paths differ by their directory only.
        for (std::string::size_type at; (at = out.find(directory)) != std::string::npos;)
        {
            out.erase(at, directory.size());
        }
        outputs.push_back(out);
        files.push_back(list);
        resolutions.push_back(reader.getModelResolution());
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(resolutions[0], resolutions[1]);
    EXPECT_EQ(16u, resolutions[1]);
}

TEST(LmVolumeAttributesTest, TheyReadBackAsWritten)
{
    LmTest::LmTempDir dir;
    LmVolumeAttributes attributes;
    attributes.setExtent(3, 5, 8192);
    attributes.setSpacing(0.1, 1e-7, 2.0 / 3.0);
    attributes.setValueRanges({{0.0, 255.0}, {-0.3, 1e30}});
    writeModel(dir.path(), &attributes);
    LmVolumeAttributes read;
    ASSERT_TRUE(read.read(dir.file("m.xml")));
    ASSERT_TRUE(read.hasExtent());
    ASSERT_TRUE(read.hasSpacing());
    EXPECT_EQ(std::vector<unsigned int>({3, 5, 8192}),
              std::vector<unsigned int>(read.getExtent(), read.getExtent() + 3));
    EXPECT_EQ(std::vector<double>({0.1, 1e-7, 2.0 / 3.0}),
              std::vector<double>(read.getSpacing(), read.getSpacing() + 3));
    EXPECT_EQ(attributes.getValueRanges(), read.getValueRanges());

    LmVolumeAttributes none;
    writeModel(dir.path(), nullptr);
    ASSERT_TRUE(none.read(dir.file("m.xml")));
    EXPECT_TRUE(none.isEmpty());
    std::string problem;
    EXPECT_FALSE(none.read(dir.file("missing.xml"), &problem));
    EXPECT_EQ("cannot read the model description " + dir.file("missing.xml"), problem);
}

TEST(LmVolumeAttributesTest, ValuesThatDoNotReadAreLeftUnset)
{
    struct Case
    {
        const char* name;
        const char* value;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"volumeExtent", "1 2 3", true},    {"volumeExtent", "1 2", false},
        {"volumeExtent", "1 2 3 4", false}, {"volumeExtent", "0 2 3", false},
        {"volumeExtent", "1.5 2 3", false}, {"volumeExtent", "1 2 x", false},
        {"voxelSpacing", "1 1 2.5", true},  {"voxelSpacing", "1 -1 2", false},
        {"voxelSpacing", "1 inf 2", false}, {"valueRanges", "0 1 -5 5", true},
        {"valueRanges", "0 1 2", false},    {"valueRanges", "5 1", false},
        {"valueRanges", "", false},         {"brickResolution", "8", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + "=\"" + c.value + "\"");
        LmVolumeAttributes attributes;
        EXPECT_EQ(c.taken, attributes.fromAttribute(c.name, c.value));
        EXPECT_EQ(!c.taken, attributes.isEmpty());
    }
}
