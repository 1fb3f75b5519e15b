// mpirun -n P lumarith voxelize writes the model, the log and the summary of the one-process run, for any
// P; a rank whose writes fail stops every rank and leaves the old model as it was.

#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

class LumarithMpiVoxelize : public ::testing::Test
{
protected:
    std::string file(const std::string& pName) const { return _dir.file(pName); }

    // Runs pArgs (a program and its arguments) with its output in files.
    Outcome start(std::vector<std::string> pArgs)
    {
        const std::string outPath = _io.file("stdout"), errPath = _io.file("stderr");
        std::vector<char*> argv;
        for (std::string& arg : pArgs)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0)
        {
            dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            // Tests run as root in the test command's containers.
            setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
            setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = LmTest::readFile(outPath);
        result.err = LmTest::readFile(errPath);
        return result;
    }

    Outcome command(const std::vector<std::string>& pArgs)
    {
        std::vector<std::string> args = {LUMARITH_COMMAND};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        return start(args);
    }

    Outcome onRanks(int pRanks, const std::vector<std::string>& pArgs)
    {
        std::vector<std::string> args = {LUMARITH_MPIEXEC, "-n", std::to_string(pRanks), "--oversubscribe",
                                         LUMARITH_COMMAND};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        return start(args);
    }

    // A volume of pX x pY x pZ voxels cut from a generated cube; its name gives size and type.
    std::string makeVolume(const std::string& pShape, const std::string& pType, unsigned int pX,
                           unsigned int pY, unsigned int pZ)
    {
        const unsigned int side = std::max({pX, pY, pZ});
        const std::string cubePath = file("cube.raw");
        EXPECT_EQ(command({"generate", pShape, "--size", std::to_string(side), "--type", pType, "--output",
                           cubePath})
                      .status,
                  0);
        const std::string cube = LmTest::readFile(cubePath);
        const size_t voxel = cube.size() / (static_cast<size_t>(side) * side * side);
        std::string cut;
        for (size_t z = 0; z < pZ; ++z)
            for (size_t y = 0; y < pY; ++y)
                cut += cube.substr(((z * side + y) * side) * voxel, pX * voxel);
        const std::string path = file("v_" + std::to_string(pX) + "x" + std::to_string(pY) + "x" +
                                      std::to_string(pZ) + "_" + pType + ".raw");
        EXPECT_TRUE(LmTest::writeFile(path, cut));
        return path;
    }

    static std::map<std::string, std::string> filesOf(const std::string& pDirectory)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(pDirectory))
            files[entry.path().filename().string()] = LmTest::readFile(entry.path().string());
        return files;
    }

    // The summary without the time, the output directory named DIR.
    static std::string summary(const Outcome& pOutcome, const std::string& pOutput)
    {
        std::string lines = pOutcome.out.substr(0, pOutcome.out.rfind("time: "));
        for (std::string::size_type at; (at = lines.find(pOutput)) != std::string::npos;)
            lines.replace(at, pOutput.size(), "DIR");
        return lines;
    }

    LmTest::LmTempDir _dir;
    LmTest::LmTempDir _io;
};

struct VolumeCase
{
    const char* shape;
    const char* type;
    unsigned int size[3];
};

TEST_F(LumarithMpiVoxelize, EveryRankCountWritesTheOneProcessModel)
{
    // Sizes that divide into neither nodes nor slabs, nor among the ranks; 20 x 13 x 9 has two slabs of data
    // for up to four ranks, 8³ a single node; 70 x 130 x 100 has six levels, whose slabs (13 with data in the
    // finest, then 7, 4, 2 and 1) gather onto fewer ranks level after level.
    const VolumeCase cases[] = {
        {"sphere", "uchar", {45, 37, 53}},    {"noise", "ushort", {30, 41, 27}},
        {"noise", "float", {61, 40, 50}},     {"sphere", "float4", {29, 33, 19}},
        {"noise", "uchar", {20, 13, 9}},      {"noise", "float", {8, 8, 8}},
        {"sphere", "ushort", {70, 130, 100}},
    };
    for (const VolumeCase& c : cases)
    {
        const std::string input = makeVolume(c.shape, c.type, c.size[0], c.size[1], c.size[2]);
        SCOPED_TRACE(input);
        const std::string reference = file("one");
        fs::remove_all(reference);
        const Outcome one = command({"voxelize", input, "--output", reference});
        ASSERT_EQ(one.status, 0) << one.err;
        const std::map<std::string, std::string> expected = filesOf(reference);
        for (int ranks = 1; ranks <= 4; ++ranks)
        {
            SCOPED_TRACE(ranks);
            const std::string output = file("ranks" + std::to_string(ranks));
            fs::remove_all(output);
            const Outcome many = onRanks(ranks, {"voxelize", input, "--output", output});
            ASSERT_EQ(many.status, 0) << many.err;
            EXPECT_EQ(many.err, one.err);
            EXPECT_EQ(summary(many, output), summary(one, reference));
            const std::map<std::string, std::string> files = filesOf(output);
            ASSERT_EQ(files.size(), expected.size());
            for (const auto& [name, content] : expected)
                EXPECT_TRUE(files.count(name) != 0 && files.at(name) == content) << name;
        }
    }
}

TEST_F(LumarithMpiVoxelize, VerboseLinesComeOnceFromTheFirstRank)
{
    const std::string input = makeVolume("sphere", "uchar", 40, 33, 35);
    const Outcome one = command({"voxelize", input, "--output", file("one"), "--verbose"});
    ASSERT_EQ(one.status, 0) << one.err;
    const Outcome many = onRanks(3, {"voxelize", input, "--output", file("three"), "--verbose"});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(summary(many, file("three")), summary(one, file("one")));
}

TEST_F(LumarithMpiVoxelize, ARankWhoseWritesFailLeavesTheOldModel)
{
    const std::string input = makeVolume("noise", "ushort", 64, 64, 64);
    const std::string output = file("out");
    const Outcome old = command({"voxelize", input, "--output", output, "--name", "m"});
    ASSERT_EQ(old.status, 0) << old.err;
    const std::map<std::string, std::string> before = filesOf(output);

    // Rank 1 may write no file beyond 64 KiB: its part of the finest level lies further on.
    const std::string voxelize =
        std::string(LUMARITH_COMMAND) + " voxelize " + input + " --output " + output + " --name m --force";
    const Outcome failed = start({LUMARITH_MPIEXEC, "--oversubscribe", "-n", "1", LUMARITH_COMMAND,
                                  "voxelize", input, "--output", output, "--name", "m", "--force", ":", "-n",
                                  "1", "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128; exec " + voxelize});
    EXPECT_NE(failed.status, 0);
    // One line of the command says why, on the model's files where they were to go (beside the MPI runtime's
    // own lines).
    const std::string::size_type line =
        failed.err.find("lumarith: " + input + ": rank 1 of 2 : cannot write '" + output + "/m_BR8_B1_L3");
    ASSERT_NE(line, std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("': File too large; the partial model in " + output + " was removed\n", line),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(failed.err.find("staging"), std::string::npos) << failed.err;
    EXPECT_EQ(filesOf(output), before);
}

} // namespace
