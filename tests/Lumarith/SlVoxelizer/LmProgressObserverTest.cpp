#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmProgressObserver;

namespace
{
// Writes down every call, in order, and prints nothing.
class Recorder : public LmProgressObserver
{
public:
    std::vector<std::string> calls;

    void onConversionStep(unsigned int pStep) override { calls.push_back("step " + std::to_string(pStep)); }
    void onVolumeSlab(unsigned int pZ, unsigned int pN) override
    {
        calls.push_back("slab " + std::to_string(pZ) + "/" + std::to_string(pN));
    }
    void onBordersStart() override { calls.push_back("borders"); }
    void onBordersRow(unsigned int pY, unsigned int pZ, unsigned int pN, unsigned int pChannel,
                      unsigned int pChannels) override
    {
        calls.push_back("border row " + std::to_string(pY) + " " + std::to_string(pZ) + " " +
                        std::to_string(pN) + " " + std::to_string(pChannel) + "/" +
                        std::to_string(pChannels));
    }
    void onPyramidLevel(unsigned int pLevel) override { calls.push_back("level " + std::to_string(pLevel)); }
    void onPyramidRow(unsigned int pLevel, unsigned int pY, unsigned int pZ, unsigned int pN) override
    {
        calls.push_back("pyramid row " + std::to_string(pLevel) + " " + std::to_string(pY) + " " +
                        std::to_string(pZ) + " " + std::to_string(pN));
    }
};
} // namespace

TEST(LmProgressObserverTest, AConversionReportsEveryStepAndRowToItsObserverAlone)
{
    LmTest::LmTempDir dir;
    ASSERT_TRUE(LmTest::writeFile(dir.file("in.raw"), std::string(16 * 16 * 16, '\x05')));
    SlVoxelizer::LmRAWFileReader reader;
    reader.setFilename(dir.file("m"));
    reader.setInputFilename(dir.file("in.raw"));
    reader.setVolumeSize(16, 16, 16);
    Recorder recorder;
    reader.setProgressObserver(&recorder);
    LmTest::LmOutputCapture capture;
    ASSERT_TRUE(reader.read());
    capture.stop();
    EXPECT_EQ("", capture.out());

    std::vector<std::string> expected = {"step 1", "slab 0/2", "slab 1/2", "step 2", "borders"};
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            expected.push_back("border row " + std::to_string(y) + " " + std::to_string(z) + " 2 0/1");
    expected.insert(expected.end(), {"step 3", "level 0"});
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            expected.push_back("pyramid row 0 " + std::to_string(y) + " " + std::to_string(z) + " 2");
    expected.insert(expected.end(), {"borders", "border row 0 0 1 0/1"});
    EXPECT_EQ(expected, recorder.calls);
}

TEST(LmProgressObserverTest, WithoutAnObserverTheConsoleLinesArePrinted)
{
    LmTest::LmTempDir dir;
    ASSERT_TRUE(LmTest::writeFile(dir.file("m_BR8_B1_L1.nodes"), std::string(32, '\0')));
    LmTest::LmOutputCapture capture;
    ASSERT_TRUE(SlVoxelizer::LmDataStructureMipmapGenerator::generateMipmapPyramid(
        dir.file("m"), 16, {LmDataTypeHandler::eUChar}));
    capture.stop();
    EXPECT_EQ("SlVoxelizerEngine::mipmap : level : 0\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 0 / 0 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 1 / 0 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 0 / 1 ] - 2\n"
              "mipmap - LEVEL [ 0 ] - Node [ x / 1 / 1 ] - 2\n"
              "LmDataStructureIOHandler::computeBorders()\n"
              "computeBorders - Node : [ x / 0 / 0 ] - 1 - channel [ 0 / 1 ]\n",
              capture.out());
}
