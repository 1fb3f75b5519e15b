#pragma once
// Runs the built lumarith program as a user runs it, in fresh temporary directories, and makes the models the
// command tests work on.

#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LmTest
{

struct LmCommandOutcome
{
    int status = -1;
    std::string out;
    std::string err;
};

class LmCommandTest : public ::testing::Test
{
protected:
    // Runs the program with pArgs; a non-zero pFileSizeLimit makes every write beyond that many bytes of a
    // file fail, as on a full disk.
    LmCommandOutcome run(const std::vector<std::string>& pArgs, rlim_t pFileSizeLimit = 0)
    {
        const std::string outPath = _io.file("stdout"), errPath = _io.file("stderr");
        std::vector<std::string> args = {LUMARITH_COMMAND};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);

        const pid_t pid = fork();
        if (pid == 0)
        {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(_stdoutFd >= 0 ? _stdoutFd : out, 1);
            dup2(err, 2);
            if (pFileSizeLimit != 0)
            {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit = {pFileSizeLimit, pFileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        LmCommandOutcome result;
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = LmTest::readFile(outPath);
        result.err = LmTest::readFile(errPath);
        return result;
    }

    std::string file(const std::string& pName) const { return _dir.file(pName); }

    void generate(const std::string& pShape, int pSize, const std::string& pType, const std::string& pPath)
    {
        const LmCommandOutcome result =
            run({"generate", pShape, "--size", std::to_string(pSize), "--type", pType, "--output", pPath});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // A 32³ hollow sphere voxelized into DIR/model: three levels.
    std::string makeModel()
    {
        generate("sphere", 32, "uchar", file("model_32x32x32_uint8.raw"));
        const LmCommandOutcome result =
            run({"voxelize", file("model_32x32x32_uint8.raw"), "--output", file("out")});
        EXPECT_EQ(result.status, 0) << result.err;
        return file("out/model.xml");
    }

    static std::set<std::string> listDirectory(const std::string& pPath)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(pPath))
            names.insert(entry.path().filename().string());
        return names;
    }

    static std::set<std::string> modelFiles(const std::string& pName, int pLevels, const std::string& pType)
    {
        std::set<std::string> names = {pName + ".xml", pName + ".log"};
        for (int level = 0; level < pLevels; ++level)
        {
            const std::string stem = pName + "_BR8_B1_L" + std::to_string(level);
            names.insert(stem + ".nodes");
            names.insert(stem + "_C0_" + pType + ".bricks");
        }
        return names;
    }

    static uint32_t word(const std::string& pNodes, size_t pIndex)
    {
        uint32_t value;
        std::memcpy(&value, pNodes.data() + 4 * pIndex, 4);
        return value;
    }
    static void setWord(std::string& pNodes, size_t pIndex, uint32_t pValue)
    {
        std::memcpy(&pNodes[4 * pIndex], &pValue, 4);
    }

    LmTest::LmTempDir _dir;
    LmTest::LmTempDir _io;
    // A descriptor that run() gives the program as its stdout instead of the file it reads back: /dev/full, a
    // pipe with no reader.
    int _stdoutFd = -1;
};

} // namespace LmTest
