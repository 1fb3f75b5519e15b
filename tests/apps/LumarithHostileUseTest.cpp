// lumarith used carelessly: a directory given for a volume, results sent where they cannot be written, a
// reader of the output that goes away in the middle of a run. Each ends with one line and a failing status,
// and leaves the files as they were or whole.

#include <tests/apps/LmCommandTest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
typedef LmTest::LmCommandOutcome Outcome;

class LumarithHostileUse : public LmTest::LmCommandTest
{
protected:
    void TearDown() override
    {
        if (_stdoutFd >= 0)
            close(_stdoutFd);
    }

    // Every entry under pDirectory, hidden ones too, with the size and a digest of a file's content.
    static std::map<std::string, std::string> tree(const std::string& pDirectory)
    {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(pDirectory))
        {
            const std::string content = entry.is_directory() ? "" : LmTest::readFile(entry.path().string());
            found[fs::relative(entry.path(), pDirectory).string()] =
                entry.is_directory() ? "<dir>"
                                     : std::to_string(content.size()) + " bytes, digest " +
                                           std::to_string(std::hash<std::string>()(content));
        }
        return found;
    }
};

// An empty path names no file: a usage error before any work, as render and view have it (generate once
// wrote its whole volume before it failed to name the file).
TEST_F(LumarithHostileUse, EmptyPathsAreUsageErrors)
{
    generate("sphere", 8, "uchar", file("v_8x8x8_uint8.raw"));
    const struct
    {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {
        {{"generate", "sphere", "--size", "8", "--output", ""}, "--output"},
        {{"voxelize", "", "--size", "8", "8", "8", "--type", "uchar", "--output", file("out")}, "INPUT"},
        {{"voxelize", file("v_8x8x8_uint8.raw"), "--output", ""}, "--output"},
        {{"inspect", ""}, "MODEL"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.option);
        const Outcome result = run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "lumarith: " + c.option + ": an empty path names no file (see lumarith " +
                                  c.args[0] + " --help)\n");
        EXPECT_EQ(listDirectory(_dir.path()), std::set<std::string>{"v_8x8x8_uint8.raw"});
    }
}

// A directory is no volume, whatever its name, size and type say: the input is named for what it is, not
// for the model name or the size its name would give.
TEST_F(LumarithHostileUse, ADirectoryGivenAsTheVolumeIsSaidToBeOne)
{
    fs::create_directories(file("scans"));
    const std::vector<std::string> raw = {"--size", "8", "8", "8", "--type", "uchar"};
    const struct
    {
        std::string input;
        std::vector<std::string> args;
    } cases[] = {
        {file("scans/"), raw},
        {file("scans/."), raw},
        {file("scans/.."), raw},
        {file("scans"), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = {"voxelize", c.input, "--output", file("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + c.input + ": the input is not a regular file\n");
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fs::exists(file("out")));
    }
}

// An input named as a file of the model it makes, the log above all (which replaces an old log without
// --force), is refused before anything is written, and stays as it was.
TEST_F(LumarithHostileUse, AnInputNamedAsAFileOfItsModelIsKept)
{
    generate("sphere", 16, "uchar", file("ball_16x16x16_uint8.raw"));
    const std::string volume = LmTest::readFile(file("ball_16x16x16_uint8.raw"));
    for (const char* name : {"m.log", "m_BR8_B1_L1_C0_uchar.bricks", "m.xml"})
    {
        SCOPED_TRACE(name);
        fs::remove_all(file("out"));
        fs::create_directories(file("out"));
        ASSERT_TRUE(LmTest::writeFile(file("out/") + name, volume));
        const Outcome result = run({"voxelize", file("out/") + name, "--size", "16", "16", "16", "--type",
                                    "uchar", "--output", file("out/."), "--name", "m", "--force"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + file("out/.") + "/" + name +
                                  ": is the input, not a file the new model may replace\n");
        EXPECT_EQ(listDirectory(file("out")), std::set<std::string>{name});
        EXPECT_EQ(LmTest::readFile(file("out/") + name), volume);
    }
}

// An old model with a directory where a file of the new one goes cannot be replaced: the run says so in one
// line and leaves the old model as it was.
TEST_F(LumarithHostileUse, ADirectoryInTheWayOfTheNewModelKeepsTheOldOne)
{
    generate("sphere", 16, "uchar", file("m_16x16x16_uint8.raw"));
    ASSERT_EQ(run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("out")}).status, 0);
    fs::remove(file("out/m_BR8_B1_L1.nodes"));
    fs::create_directory(file("out/m_BR8_B1_L1.nodes"));
    const std::map<std::string, std::string> old = tree(file("out"));
    const Outcome result =
        run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("out"), "--force"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "lumarith: " + file("out/m_BR8_B1_L1.nodes") +
                              ": a directory stands where the new model's file goes; the model in " +
                              file("out") + " was left as it was\n");
    EXPECT_EQ(tree(file("out")), old);
}

// A model name too long for the names of the model's files, an empty one or one its reader would split is
// refused before anything is written; the longest name that fits makes the model.
TEST_F(LumarithHostileUse, AModelNameThatCannotBeReadBackIsRefused)
{
    generate("sphere", 32, "uchar", file("ball_32x32x32_uint8.raw"));
    // "_BR8_B1_L2_C0_uchar.bricks" follows the name in the longest file name of a model of three levels.
    const size_t longest = NAME_MAX - std::string("_BR8_B1_L2_C0_uchar.bricks").size();
    const Outcome refused = run({"voxelize", file("ball_32x32x32_uint8.raw"), "--output", file("out"),
                                 "--name", std::string(longest + 1, 'n')});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "lumarith: the model name is " + std::to_string(longest + 1) +
                               " bytes long, too long for its file names: at most " +
                               std::to_string(longest) + " bytes here (give a shorter --name)\n");
    EXPECT_FALSE(fs::exists(file("out")));
    // An empty name is none either, rather than the default; a name with a backslash would not read back.
    const Outcome empty =
        run({"voxelize", file("ball_32x32x32_uint8.raw"), "--output", file("out"), "--name", ""});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "lumarith: '' cannot name a model: give --name NAME without a slash\n");
    const Outcome backslash =
        run({"voxelize", file("ball_32x32x32_uint8.raw"), "--output", file("out"), "--name", "a\\b"});
    EXPECT_EQ(backslash.status, 1);
    EXPECT_EQ(backslash.err, "lumarith: 'a\\b' cannot name a model: a model's reader takes a backslash for a "
                             "directory separator (give --name NAME without one)\n");
    EXPECT_FALSE(fs::exists(file("out")));
    const Outcome made = run({"voxelize", file("ball_32x32x32_uint8.raw"), "--output", file("out"), "--name",
                              std::string(longest, 'n')});
    EXPECT_EQ(made.status, 0) << made.err;
}

// A raw file tells voxelize its size and type only by its name: generate says which options voxelize needs
// when the name does not tell them, or tells others, and those options make the model.
TEST_F(LumarithHostileUse, AGeneratedVolumeNotNamedForItsSizeGetsTheOptionsVoxelizeNeeds)
{
    const struct
    {
        std::string name;
        std::string type;
        std::string note; // empty: the name says it all
    } cases[] = {
        {"noise.raw", "uchar",
         "note: voxelize it with --size 16 16 16 --type uchar: its name does not give them"},
        {"n_16x16x16_ushort.raw", "ushort", ""},
        {"n_16x16x16_uint8.raw", "uint8", ""},
        {"n_16x16x16_uint8.raw", "float",
         "note: voxelize it with --size 16 16 16 --type float: its name gives "
         "another size or type"},
        {"n_8x8x8_uchar.raw", "uchar",
         "note: voxelize it with --size 16 16 16 --type uchar: its name gives "
         "another size or type"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name + " of " + c.type);
        fs::remove_all(file("out"));
        const Outcome generated =
            run({"generate", "noise", "--size", "16", "--type", c.type, "--output", file(c.name)});
        ASSERT_EQ(generated.status, 0) << generated.err;
        const size_t lines = std::count(generated.out.begin(), generated.out.end(), '\n');
        EXPECT_EQ(lines, c.note.empty() ? 2u : 3u) << generated.out;
        std::vector<std::string> voxelize = {"voxelize", file(c.name), "--output", file("out")};
        if (!c.note.empty())
        {
            EXPECT_EQ(generated.out.substr(generated.out.rfind('\n', generated.out.size() - 2) + 1),
                      c.note + "\n");
            EXPECT_EQ(run(voxelize).status, 1) << "the name alone does not make the model";
            voxelize.insert(voxelize.end(), {"--size", "16", "16", "16", "--type", c.type});
        }
        const Outcome result = run(voxelize);
        EXPECT_EQ(result.status, 0) << result.err;
    }
}

// What a command prints is its result: when stdout cannot take it, the command fails, in one line. The files
// a command writes are whole all the same.
TEST_F(LumarithHostileUse, AResultThatCannotBeWrittenFailsTheCommand)
{
    generate("sphere", 16, "uchar", file("ball_16x16x16_uint8.raw"));
    ASSERT_EQ(run({"voxelize", file("ball_16x16x16_uint8.raw"), "--output", file("model")}).status, 0);
    const std::map<std::string, std::string> model = tree(file("model"));
    _stdoutFd = open("/dev/full", O_WRONLY);
    ASSERT_GE(_stdoutFd, 0);
    const std::vector<std::string> commands[] = {
        {"generate", "sphere", "--size", "16", "--output", file("again_16x16x16_uint8.raw")},
        {"voxelize", file("ball_16x16x16_uint8.raw"), "--output", file("again")},
        {"voxelize", file("ball_16x16x16_uint8.raw"), "--output", file("verbose"), "--verbose"},
        {"inspect", file("model/ball.xml")},
        {"inspect", file("model/ball.xml"), "--json"},
    };
    for (const std::vector<std::string>& command : commands)
    {
        SCOPED_TRACE(command[0] + " " + command.back());
        const Outcome result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: cannot write to standard output: No space left on device\n");
    }
    close(_stdoutFd);
    _stdoutFd = -1;
    EXPECT_EQ(LmTest::readFile(file("again_16x16x16_uint8.raw")),
              LmTest::readFile(file("ball_16x16x16_uint8.raw")));
    for (const char* directory : {"again", "verbose"})
    {
        SCOPED_TRACE(directory);
        EXPECT_EQ(run({"inspect", file(std::string(directory) + "/ball.xml")}).status, 0);
    }
    EXPECT_EQ(tree(file("model")), model);
}

// "lumarith voxelize --verbose ... | head": the reader is gone before the library's lines are done, and the
// signal that ends the run takes its staging directory with it; the old model stays as it was.
TEST_F(LumarithHostileUse, AReaderOfTheOutputGoneMidRunLeavesTheOldModel)
{
    generate("sphere", 16, "uchar", file("m_16x16x16_uint8.raw"));
    generate("noise", 64, "uchar", file("m_64x64x64_uint8.raw"));
    ASSERT_EQ(run({"voxelize", file("m_16x16x16_uint8.raw"), "--output", file("out")}).status, 0);
    const std::map<std::string, std::string> old = tree(file("out"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    _stdoutFd = ends[1];
    // The program is started with the signal's default action, whatever the test runner chose.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_DFL);
    const Outcome result = run({"voxelize", file("m_64x64x64_uint8.raw"), "--output", file("out"), "--name",
                                "m", "--force", "--verbose"});
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(result.status, 128 + SIGPIPE) << result.err;
    EXPECT_EQ(tree(file("out")), old);
}

} // namespace
