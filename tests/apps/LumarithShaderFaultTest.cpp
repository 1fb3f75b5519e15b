// lumarith render with ray map shaders that do not build: the command finds its shaders in
// share/lumarith/shaders beside its own directory first, so a copy of the program next to a copy of the
// shipped shaders with one of them broken runs as an installed program whose shader was damaged.

#include <tests/apps/LmCommandTest.h>
#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmTempDir.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
typedef LmTest::LmCommandOutcome Outcome;

class LumarithShaderFaultGLTest : public LmTest::LmCommandTest
{
protected:
    // A copy of the program in INSTALL/bin, its libraries through INSTALL/lib, and the shipped shaders in
    // INSTALL/share/lumarith/shaders; returns the copy.
    std::string installCopy()
    {
        const fs::path program = fs::canonical(LUMARITH_COMMAND);
        const fs::path build = program.parent_path().parent_path();
        const fs::path root = _install.path();
        fs::create_directories(root / "bin");
        fs::copy_file(program, root / "bin" / "lumarith");
        fs::create_directory_symlink(build / "lib", root / "lib");
        fs::create_directories(root / "share/lumarith");
        fs::copy(LM_SOURCE_SHADER_DIR, root / "share/lumarith/shaders", fs::copy_options::recursive);
        return (root / "bin/lumarith").string();
    }

    std::string shader(const std::string& pName) const
    {
        return (fs::path(_install.path()) / "share/lumarith/shaders" / pName).string();
    }

    // Runs pProgram with pArgs, its output captured.
    Outcome runProgram(const std::string& pProgram, const std::vector<std::string>& pArgs)
    {
        const std::string outPath = file("program.out"), errPath = file("program.err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {pProgram};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        Outcome result;
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, pProgram.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
            waitpid(pid, &status, 0) == pid)
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        posix_spawn_file_actions_destroy(&actions);
        result.out = LmTest::readFile(outPath);
        result.err = LmTest::readFile(errPath);
        return result;
    }

    LmTest::LmTempDir _install;
};

// The command ends with one line naming the shader file and the first line of the GL log, exit status 1,
// and no image; the same copy renders once its shaders are whole again.
TEST_F(LumarithShaderFaultGLTest, AShaderThatDoesNotBuildEndsRenderWithItsFileAndTheGLLog)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    generate("sphere", 32, "uchar", file("ball_32x32x32_uint8.raw"));
    const Outcome voxelized = run({"voxelize", file("ball_32x32x32_uint8.raw"), "--output", file("model")});
    ASSERT_EQ(voxelized.status, 0) << voxelized.err;
    const std::string program = installCopy();
    const struct
    {
        const char* name;
        const char* damage; // appended to the shipped source
    } cases[] = {
        {"LmRayMapFrag.glsl", "\nvoid broken() { notAFunction(); }\n"},
        {"LmRayMapVert.glsl", "\nvoid broken() { int x = ; }\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = shader(c.name);
        const std::string shipped = LmTest::readFile(path);
        ASSERT_TRUE(LmTest::writeFile(path, shipped + c.damage));
        const std::string image = file("ball.png");
        const Outcome broken =
            runProgram(program, {"render", file("model/ball.xml"), "--output", image, "--size", "32", "32"});
        EXPECT_EQ(broken.status, 1);
        EXPECT_THAT(broken.err, ::testing::MatchesRegex("lumarith: " + path +
                                                        ": [0-9]+:[0-9]+\\([0-9]+\\): error: [^\n]+\n"));
        EXPECT_EQ(broken.out, "");
        EXPECT_FALSE(fs::exists(image));
        EXPECT_EQ(std::distance(fs::directory_iterator(file("")), fs::directory_iterator()), 4)
            << "nothing but the raw volume, the model and the program's two output files";

        ASSERT_TRUE(LmTest::writeFile(path, shipped));
        const Outcome whole =
            runProgram(program, {"render", file("model/ball.xml"), "--output", image, "--size", "32", "32"});
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_TRUE(fs::exists(image));
        fs::remove(image);
    }
}

} // namespace
