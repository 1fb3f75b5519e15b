// A checked model in device memory: the level's node words and those of every coarser level, and its bricks
// as one scalar per voxel, equal to what the files hold, whichever level is loaded into the same object.

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmEmptyDistances.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <tests/apps/model/LmLibraryModel.h>
#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cuda_runtime_api.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmDeviceModel;
using LmApp::LmModelCheck;
typedef SlVoxelizer::LmDataTypeHandler Types;

// The check render makes before it loads a model.
bool checkModel(LmModelCheck& pCheck)
{
    std::string error;
    EXPECT_TRUE(pCheck.readDescription(false, error)) << error;
    LmTest::LmOutputCapture quiet;
    LmApp::LmProgressBar progress;
    pCheck.checkFiles(progress);
    quiet.stop();
    EXPECT_EQ(pCheck.faults(), std::vector<std::string>());
    return error.empty() && pCheck.faults().empty();
}

std::string fromDevice(const void* pDevice, size_t pBytes)
{
    std::string host(pBytes, '\0');
    if (pBytes != 0)
    {
        EXPECT_EQ(cudaMemcpy(&host[0], pDevice, pBytes, cudaMemcpyDeviceToHost), cudaSuccess);
    }
    return host;
}

// The scalar per voxel of a brick file: the channel's value, the last component of a four-component one.
std::string scalarsOf(const std::string& pBricks, Types::VoxelDataType pType)
{
    const size_t voxelBytes = Types::canalByteSize(pType);
    if (pType != Types::eUChar4 && pType != Types::eFloat4)
        return pBricks;
    const size_t componentBytes = voxelBytes / 4;
    std::string scalars;
    for (size_t at = voxelBytes - componentBytes; at < pBricks.size(); at += voxelBytes)
        scalars += pBricks.substr(at, componentBytes);
    return scalars;
}

std::vector<uint32_t> wordsOf(const std::string& pBytes)
{
    std::vector<uint32_t> words(pBytes.size() / 4);
    std::memcpy(words.data(), pBytes.data(), words.size() * 4);
    return words;
}

// The loaded words are the file's, but that empty nodes may hold shells: in the drawn level, each of the
// pShells shells after the pBricks bricks is named by one empty node; in a coarser level an empty node
// that holds one has a brick's flag.
void expectWordsOfFile(const std::vector<uint32_t>& pLoaded, const std::vector<uint32_t>& pFile, bool pDrawn,
                       uint64_t pBricks, uint64_t pShells)
{
    typedef SlVoxelizer::LmLevelFormat Format;
    ASSERT_EQ(pLoaded.size(), pFile.size());
    std::vector<unsigned int> named(pShells, 0);
    for (size_t node = 0; node < pFile.size(); ++node)
    {
        if (pFile[node] != 0 || pLoaded[node] == 0)
        {
            EXPECT_EQ(pLoaded[node], pFile[node]) << "node " << node;
            continue;
        }
        ASSERT_TRUE(Format::isWellFormed(pLoaded[node])) << "node " << node;
        const uint64_t index = Format::getBrickIndex(pLoaded[node]);
        if (!pDrawn)
            continue;
        ASSERT_TRUE(index >= pBricks && index < pBricks + pShells) << "node " << node;
        ++named[index - pBricks];
    }
    if (pDrawn)
    {
        EXPECT_EQ(std::count(named.begin(), named.end(), 1u), static_cast<long>(pShells));
    }
}

TEST(LmDeviceModelTest, EachLevelLoadedHoldsTheWordsAndVoxelsOfTheFiles)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE();
    const struct
    {
        Types::VoxelDataType type;
        LmApp::LmScalarType scalar;
    } cases[] = {
        {Types::eUChar, LmApp::eScalarUInt8},   {Types::eUChar4, LmApp::eScalarUInt8},
        {Types::eUShort, LmApp::eScalarUInt16}, {Types::eFloat, LmApp::eScalarFloat},
        {Types::eFloat4, LmApp::eScalarFloat},
    };
    for (const auto& c : cases)
    {
        const std::string typeName = Types::getTypeName(c.type);
        SCOPED_TRACE(typeName);
        LmTest::LmTempDir dir;
        // Padded to 64: four levels, the finest with nodes the data do not reach.
        LmTest::LmRawVolume volume(c.type, 20, 13, 33);
        const unsigned int low[3] = {0, 0, 0}, high[3] = {20, 13, 30};
        volume.fill(low, high);
        const std::string description = LmTest::makeLibraryModel(volume, dir.path(), "model");
        ASSERT_FALSE(description.empty());
        LmModelCheck check(description);
        ASSERT_TRUE(checkModel(check));
        const LmApp::LmModelReport& report = check.report();
        ASSERT_EQ(report.levels.size(), 4u);

        // Finest first, so that each load replaces a model with more levels.
        LmDeviceModel model;
        uint64_t shells = 0;
        for (unsigned int level = 4; level-- > 0;)
        {
            SCOPED_TRACE("level " + std::to_string(level));
            std::string error;
            ASSERT_TRUE(model.load(report, level, error)) << error;
            EXPECT_EQ(model.finestLevel(), 3u);
            EXPECT_EQ(model.brickCount(), report.levels[level].bricks);
            const LmApp::LmRayCastScene scene = model.scene();
            EXPECT_EQ(scene.level, level);
            EXPECT_EQ(scene.brickWidth, 8u);
            EXPECT_EQ(scene.scalarType, c.scalar);
            EXPECT_EQ(scene.opacityExponent, static_cast<float>(1u << (3 - level)));
            uint64_t nodeBytes = 0;
            for (unsigned int coarser = 0; coarser <= level; ++coarser)
            {
                SCOPED_TRACE("words of level " + std::to_string(coarser));
                const std::string words = LmTest::readFile(report.levels[coarser].nodeFile);
                nodeBytes += words.size();
                ASSERT_NE(scene.nodes[coarser], nullptr);
                expectWordsOfFile(wordsOf(fromDevice(scene.nodes[coarser], words.size())), wordsOf(words),
                                  coarser == level, model.brickCount(), model.shellCount());
            }
            for (unsigned int finer = level + 1; finer < LmApp::cMaxModelLevels; ++finer)
                EXPECT_EQ(scene.nodes[finer], nullptr) << "level " << finer;
            const std::string scalars =
                scalarsOf(LmTest::readFile(report.levels[level].brickFiles[0].path), c.type);
            ASSERT_EQ(scalars.size(), model.brickCount() * 1000 *
                                          (c.scalar == LmApp::eScalarUInt8    ? 1
                                           : c.scalar == LmApp::eScalarUInt16 ? 2
                                                                              : 4));
            EXPECT_TRUE(fromDevice(scene.bricks, scalars.size()) == scalars);
            shells += model.shellCount();
            EXPECT_EQ(model.shellBytes(), scalars.size() / model.brickCount() * model.shellCount());
            // How far empty space reaches, from the level's words as loaded: eight bytes a node.
            const std::string levelWords = fromDevice(scene.nodes[level], size_t(4) << (3 * level));
            const std::vector<uint8_t> reach =
                LmApp::LmEmptyDistances::compute(reinterpret_cast<const uint32_t*>(levelWords.data()), level);
            ASSERT_EQ(reach.size(), size_t(8) << (3 * level));
            ASSERT_NE(scene.emptyDistances, nullptr);
            EXPECT_TRUE(fromDevice(scene.emptyDistances, reach.size()) ==
                        std::string(reach.begin(), reach.end()));
            EXPECT_EQ(model.emptyDistanceBytes(), reach.size());
            EXPECT_EQ(model.deviceBytes(), nodeBytes + scalars.size() + model.shellBytes() + reach.size());
        }
        // Level 1 has an empty node beside the box's face.
        EXPECT_GT(shells, 0u);
    }
}

TEST(LmDeviceModelTest, AFileChangedAfterTheCheckFailsTheLoadWithItsName)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE();
    LmTest::LmTempDir dir;
    LmTest::LmRawVolume volume(Types::eUShort, 16, 16, 16);
    const unsigned int low[3] = {0, 0, 0}, high[3] = {16, 16, 12};
    volume.fill(low, high);
    const std::string description = LmTest::makeLibraryModel(volume, dir.path(), "model");
    ASSERT_FALSE(description.empty());
    LmModelCheck check(description);
    ASSERT_TRUE(checkModel(check));
    const LmApp::LmModelReport& report = check.report();
    ASSERT_EQ(report.levels.size(), 2u);
    const std::string nodes0 = report.levels[0].nodeFile, bricks1 = report.levels[1].brickFiles[0].path;
    const std::string savedNodes = LmTest::readFile(nodes0), savedBricks = LmTest::readFile(bricks1);
    const struct
    {
        const char* name;
        void (*change)(const std::string& pNodes, const std::string& pBricks);
        std::string error;
    } cases[] = {
        {"bricks cut short",
         [](const std::string&, const std::string& pBricks) { fs::resize_file(pBricks, 3999); },
         bricks1 + " changed while it was read"},
        {"a coarser level's nodes cut short",
         [](const std::string& pNodes, const std::string&) { fs::resize_file(pNodes, 2); },
         nodes0 + " changed while it was read"},
        {"a coarser level's nodes removed",
         [](const std::string& pNodes, const std::string&) { fs::remove(pNodes); },
         nodes0 + ": cannot read: No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change(nodes0, bricks1);
        LmDeviceModel model;
        std::string error;
        EXPECT_FALSE(model.load(report, 1, error));
        EXPECT_EQ(error, c.error);
        ASSERT_TRUE(LmTest::writeFile(nodes0, savedNodes) && LmTest::writeFile(bricks1, savedBricks));
        // Files written back after the check are not the files checked, even with their old content (and
        // a file written anew may reuse the removed one's inode): the load wants a new check.
        EXPECT_FALSE(model.load(report, 1, error));
        EXPECT_NE(error.find(" changed while it was read"), std::string::npos) << error;
        LmModelCheck again(description);
        ASSERT_TRUE(checkModel(again));
        EXPECT_TRUE(model.load(again.report(), 1, error)) << error;
    }
}

} // namespace
