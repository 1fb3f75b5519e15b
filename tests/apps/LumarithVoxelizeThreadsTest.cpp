// voxelize on any number of threads writes the same model and prints the same lines as on one.

#include <tests/apps/LmCommandTest.h>

#include <filesystem>
#include <map>

namespace
{

namespace fs = std::filesystem;

class LumarithVoxelizeThreads : public LmTest::LmCommandTest
{
protected:
    std::map<std::string, std::string> filesOf(const std::string& pDirectory)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(pDirectory))
            files[entry.path().filename().string()] = LmTest::readFile(entry.path().string());
        return files;
    }
};

TEST_F(LumarithVoxelizeThreads, EveryThreadCountWritesTheSameModel)
{
    // A size that divides into neither nodes nor slabs, and a type of more than one byte.
    const std::string input = file("n_77x100x61_float.raw");
    ASSERT_EQ(
        run({"generate", "noise", "--size", "100", "--type", "float", "--output", file("cube.raw")}).status,
        0);
    // Cut the 100³ cube to 77 x 100 x 61 voxels, row by row.
    {
        const std::string cube = LmTest::readFile(file("cube.raw"));
        std::string cut;
        for (size_t z = 0; z < 61; ++z)
            for (size_t y = 0; y < 100; ++y)
                cut += cube.substr(((z * 100 + y) * 100) * 4, 77 * 4);
        ASSERT_TRUE(LmTest::writeFile(input, cut));
    }
    std::map<std::string, std::string> reference;
    std::string referenceLines;
    for (const char* threads : {"1", "2", "7"})
    {
        SCOPED_TRACE(threads);
        const std::string output = file(std::string("t") + threads);
        const LmTest::LmCommandOutcome result =
            run({"voxelize", input, "--output", output, "--threads", threads});
        ASSERT_EQ(result.status, 0) << result.err;
        // The summary names the model's path and the time.
        std::string lines = result.out.substr(0, result.out.rfind("time: "));
        for (std::string::size_type at; (at = lines.find(output)) != std::string::npos;)
            lines.replace(at, output.size(), "DIR");
        const std::map<std::string, std::string> files = filesOf(output);
        if (reference.empty())
        {
            reference = files;
            referenceLines = lines;
            continue;
        }
        EXPECT_EQ(lines, referenceLines);
        ASSERT_EQ(files.size(), reference.size());
        for (const auto& [name, content] : reference)
            EXPECT_TRUE(files.count(name) && files.at(name) == content) << name;
    }
    const LmTest::LmCommandOutcome refused =
        run({"voxelize", input, "--output", file("z"), "--threads", "0"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "lumarith: --threads: Value 0 not in range 1 to 1024 (see lumarith voxelize --help)\n");
    EXPECT_FALSE(fs::exists(file("z")));
}

} // namespace
