// A model that changes between its check and its load: the device model loads exactly what was checked,
// or says which file changed, and never hands the caster a node word that indexes past the loaded bricks.

#include <tests/apps/LmCommandTest.h>
#include <tests/support/LmCudaDevice.h>

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>

#include <cstdio>
#include <filesystem>

namespace
{

namespace fs = std::filesystem;

class LmDeviceModelChangedTest : public LmTest::LmCommandTest
{
protected:
    // A 32³ model of pShape at file("pDirectory/m.xml").
    std::string makeModel(const std::string& pShape, const std::string& pDirectory)
    {
        const std::string raw = file(pShape + "_32x32x32_uint8.raw");
        generate(pShape, 32, "uchar", raw);
        const LmTest::LmCommandOutcome result =
            run({"voxelize", raw, "--output", file(pDirectory), "--name", "m"});
        EXPECT_EQ(result.status, 0) << result.err;
        return file(pDirectory + "/m.xml");
    }

    static void check(LmApp::LmModelCheck& pCheck)
    {
        ASSERT_TRUE(pCheck.readDescription(false));
        LmApp::LmProgressBar progress;
        pCheck.checkFiles(progress);
        ASSERT_TRUE(pCheck.faults().empty());
    }
};

TEST_F(LmDeviceModelChangedTest, AModelReplacedAfterItsCheckIsRefusedByName)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE();
    const std::string model = makeModel("sphere", "a");
    const std::string other = makeModel("noise", "b");
    const unsigned int finest = 2;
    const std::string nodes = file("a/m_BR8_B1_L2.nodes");
    const std::string bricks = file("a/m_BR8_B1_L2_C0_uchar.bricks");
    struct Case
    {
        std::string replaced;
        std::string from;
    } cases[] = {{nodes, file("b/m_BR8_B1_L2.nodes")},
                 {bricks, file("b/m_BR8_B1_L2_C0_uchar.bricks")},
                 {file("a/m_BR8_B1_L0.nodes"), file("b/m_BR8_B1_L0.nodes")}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.replaced);
        LmApp::LmModelCheck checked(model);
        check(checked);
        // As voxelize --force puts a new model in place: a new file renamed over the old name.
        const std::string saved = c.replaced + ".saved";
        fs::copy_file(c.replaced, saved);
        fs::copy_file(c.from, c.replaced + ".new");
        fs::rename(c.replaced + ".new", c.replaced);
        LmApp::LmDeviceModel device;
        std::string error;
        EXPECT_FALSE(device.load(checked.report(), finest, error));
        EXPECT_EQ(error, c.replaced + " changed while it was read");
        fs::rename(saved, c.replaced);
    }
    (void)other;
}

TEST_F(LmDeviceModelChangedTest, NodeWordsRewrittenInPlaceAreCheckedAgainAtLoad)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE();
    const std::string model = makeModel("sphere", "a");
    const std::string nodes = file("a/m_BR8_B1_L2.nodes");
    LmApp::LmModelCheck checked(model);
    check(checked);
    const uint64_t bricks = checked.report().levels[2].bricks;
    ASSERT_GT(bricks, 0u);
    // The same file, the same size, but a word that points past the bricks the check counted, or one that
    // is no node word.
    const uint32_t words[] = {0x40000000u | static_cast<uint32_t>(bricks), 0x80000001u};
    for (uint32_t word : words)
    {
        SCOPED_TRACE(word);
        const std::string original = LmTest::readFile(nodes);
        std::string changed = original;
        std::memcpy(&changed[0], &word, 4); // little-endian host, as the files
        FILE* out = std::fopen(nodes.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(changed.data(), 1, changed.size(), out), changed.size());
        std::fclose(out);
        LmApp::LmDeviceModel device;
        std::string error;
        EXPECT_FALSE(device.load(checked.report(), 2, error));
        EXPECT_EQ(error, nodes + " changed while it was read");
        ASSERT_TRUE(LmTest::writeFile(nodes, original));
    }
    LmApp::LmModelCheck again(model);
    check(again);
    LmApp::LmDeviceModel device;
    std::string error;
    EXPECT_TRUE(device.load(again.report(), 2, error)) << error;
    EXPECT_EQ(device.brickCount(), bricks);
}

} // namespace
