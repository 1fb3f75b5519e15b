// What render may replace: only its image and statistics file, whole, and only once the render succeeded.

#include <tests/apps/LmCommandTest.h>
#include <tests/support/LmCudaDevice.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace
{

namespace fs = std::filesystem;
typedef LmTest::LmCommandOutcome Outcome;

class LumarithRenderOutputGLTest : public LmTest::LmCommandTest
{
protected:
    void SetUp() override
    {
        const std::string raw = file("ball_32x32x32_uint8.raw");
        generate("sphere", 32, "uchar", raw);
        ASSERT_EQ(run({"voxelize", raw, "--output", file("m")}).status, 0);
        fs::create_directories(file("out"));
    }

    Outcome render(const std::vector<std::string>& pArgs, rlim_t pFileSizeLimit = 0)
    {
        std::vector<std::string> args = {"render", model(), "--size", "32", "32"};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        return run(args, pFileSizeLimit);
    }

    std::string model() const { return file("m/ball.xml"); }
};

TEST_F(LumarithRenderOutputGLTest, EmptyPathsAreUsageErrors)
{
    const struct
    {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {{{"render", "", "--output", "x.png"}, "MODEL"},
                 {{"render", model(), "--output", ""}, "--output"},
                 {{"render", model(), "--output", file("x.png"), "--transfer", ""}, "--transfer"},
                 {{"render", model(), "--output", file("x.png"), "--stats", ""}, "--stats"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.option);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "lumarith: " + c.option + ": an empty path names no file (see lumarith render --help)\n");
        EXPECT_FALSE(fs::exists(file("x.png")));
    }
}

TEST_F(LumarithRenderOutputGLTest, OutputsThatAreNotNewOrRegularFilesAreRefused)
{
    const std::string transfer = file("ramp.tf");
    ASSERT_TRUE(LmTest::writeFile(transfer, "0 0 0 0 0\n1 1 1 1 0.5\n"));
    ASSERT_EQ(mkfifo(file("out/pipe").c_str(), 0644), 0);
    ASSERT_TRUE(LmTest::writeFile(file("out/old.png"), "old"));
    fs::create_symlink(file("out/old.png"), file("out/link.png"));
    const std::string nodes = file("m/ball_BR8_B1_L2.nodes");
    fs::create_hard_link(nodes, file("out/hardlink.nodes"));
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--output", file("out/pipe")}, file("out/pipe") + ": exists and is not a regular file"},
        {{"--output", file("out/link.png")}, file("out/link.png") + ": exists and is not a regular file"},
        {{"--output", file("x.png"), "--stats", file("out/pipe")},
         file("out/pipe") + ": exists and is not a regular file"},
        {{"--output", model()}, model() + ": is a file of the model, not an output"},
        {{"--output", file("m/../m/ball.xml")},
         file("m/../m/ball.xml") + ": is a file of the model, not an output"},
        {{"--output", file("out/hardlink.nodes")},
         file("out/hardlink.nodes") + ": is a file of the model, not an output"},
        {{"--output", file("x.png"), "--stats", nodes}, nodes + ": is a file of the model, not an output"},
        {{"--output", transfer, "--transfer", transfer},
         transfer + ": is the transfer function file, not an output"},
        {{"--output", file("x.png"), "--stats", file("x.png")},
         file("x.png") + ": is also the image, not an output"},
    };
    const std::string modelText = LmTest::readFile(model());
    const std::string nodeWords = LmTest::readFile(nodes);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const Outcome result = render(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + c.message + "\n");
    }
    EXPECT_EQ(LmTest::readFile(model()), modelText);
    EXPECT_EQ(LmTest::readFile(nodes), nodeWords);
    EXPECT_EQ(LmTest::readFile(transfer), "0 0 0 0 0\n1 1 1 1 0.5\n");
    EXPECT_EQ(LmTest::readFile(file("out/old.png")), "old");
    EXPECT_TRUE(fs::is_symlink(file("out/link.png")));
    EXPECT_FALSE(fs::exists(file("x.png")));
    struct stat info;
    ASSERT_EQ(lstat(file("out/pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(LumarithRenderOutputGLTest, AFailedRunChangesNeitherTheImageNorTheStatistics)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string image = file("out/image.png"), stats = file("out/frame.csv");
    ASSERT_TRUE(LmTest::writeFile(image, "the previous image"));
    ASSERT_TRUE(LmTest::writeFile(stats, "the previous statistics"));
    // A file-size limit lets the small image through but not the statistics, or neither.
    for (rlim_t limit : {rlim_t(1500), rlim_t(200)})
    {
        SCOPED_TRACE(limit);
        const Outcome result = render({"--output", image, "--stats", stats}, limit);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
        EXPECT_EQ(LmTest::readFile(image), "the previous image");
        EXPECT_EQ(LmTest::readFile(stats), "the previous statistics");
        EXPECT_EQ(fs::directory_iterator(file("out")) == fs::directory_iterator(), false);
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(file("out")))
            entries += entry.path().filename().string()[0] != '.' ? 1 : 100;
        EXPECT_EQ(entries, 2u) << "no temporary file or directory left";
    }
    // Both appear once the render succeeds.
    const Outcome result = render({"--output", image, "--stats", stats});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(LmTest::readFile(image).substr(1, 3), "PNG");
    EXPECT_EQ(LmTest::readFile(stats).rfind("frame;", 0), 0u);
}

} // namespace
