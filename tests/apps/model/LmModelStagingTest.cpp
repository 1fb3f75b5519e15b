// The transaction that puts a new model in place: the model is built beside the old one and swapped in
// whole, a failed run leaves the directory as it found it, two runs never write one model at once, and what
// a killed run left is cleaned up by the next.

#include <apps/lumarith/model/LmModelStaging.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmModelStaging;

// Every file and directory under pDirectory, relative to it, with the content of the files.
std::map<std::string, std::string> tree(const std::string& pDirectory)
{
    std::map<std::string, std::string> found;
    if (!fs::exists(pDirectory))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(pDirectory))
        found[fs::relative(entry.path(), pDirectory).string()] =
            entry.is_directory() ? "<dir>" : LmTest::readFile(entry.path().string());
    return found;
}

// The files of model "model" with bricks of width 8, levels 0 to pFinest, each holding pContent.
std::map<std::string, std::string> modelFiles(unsigned int pFinest, const std::string& pType,
                                              const std::string& pContent, bool pWithLog)
{
    std::map<std::string, std::string> files = {{"model.xml", pContent}};
    if (pWithLog)
        files["model.log"] = pContent;
    for (unsigned int level = 0; level <= pFinest; ++level)
    {
        const std::string stem = "model_BR8_B1_L" + std::to_string(level);
        files[stem + ".nodes"] = pContent;
        files[stem + "_C0_" + pType + ".bricks"] = pContent;
    }
    return files;
}

void writeFiles(const std::string& pDirectory, const std::map<std::string, std::string>& pFiles)
{
    fs::create_directories(pDirectory);
    for (const auto& file : pFiles)
        ASSERT_TRUE(LmTest::writeFile(pDirectory + "/" + file.first, file.second)) << file.first;
}

// What a run writes into its staging directory: what the library writes there for the new model.
void writeStagedModel(const LmModelStaging& pStaging, bool pWithLog)
{
    for (const std::string& path : pStaging.staged().modelPaths())
        ASSERT_TRUE(LmTest::writeFile(path, "new")) << path;
    if (pWithLog)
    {
        ASSERT_TRUE(LmTest::writeFile(pStaging.staged().log, "new"));
    }
}

std::map<std::string, std::string> joined(std::map<std::string, std::string> pFirst,
                                          const std::map<std::string, std::string>& pSecond)
{
    pFirst.insert(pSecond.begin(), pSecond.end());
    return pFirst;
}

class LmModelStagingTest : public ::testing::Test
{
protected:
    std::string output() const { return _dir.file("models"); }

    LmTest::LmTempDir _dir;
    // Files of models whose names only start like this one's.
    const std::map<std::string, std::string> _neighbours = {
        {"model2.xml", "other"}, {"model_2_BR8_B1_L0.nodes", "other"}, {"model.xml.bak", "other"}};
};

TEST_F(LmModelStagingTest, CommitPutsTheWholeModelInPlaceAndRemovesTheStaging)
{
    const struct
    {
        const char* name;
        std::map<std::string, std::string> old; // the directory before the run
        bool withLog;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"a new model with its log", {}, true, modelFiles(1, "uchar", "new", true)},
        {"a new model without a log", {}, false, modelFiles(1, "uchar", "new", false)},
        {"replacing a model of more levels and another type", modelFiles(3, "ushort", "old", true), true,
         modelFiles(1, "uchar", "new", true)},
        // The old log stays until a new one replaces it.
        {"replacing a model, keeping its log", modelFiles(0, "uchar", "old", true), false,
         joined(modelFiles(1, "uchar", "new", false), {{"model.log", "old"}})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(output());
        writeFiles(output(), joined(c.old, _neighbours));
        LmModelStaging staging(output(), "model", 1, 8, "uchar");
        ASSERT_TRUE(staging.begin());
        writeStagedModel(staging, c.withLog);
        // The staging directory is hidden beside the old model, which stays as it was until the commit.
        const std::string staged = fs::path(staging.stagingDirectory()).filename().string();
        EXPECT_EQ(staged[0], '.') << staged;
        EXPECT_EQ(fs::path(staging.stagingDirectory()).parent_path(), fs::path(output()));
        std::map<std::string, std::string> during = tree(output());
        for (auto file = during.begin(); file != during.end();)
            file = file->first.rfind(staged, 0) == 0 ? during.erase(file) : std::next(file);
        EXPECT_EQ(during, joined(c.old, _neighbours));

        LmTest::LmOutputCapture capture;
        const bool committed = staging.commit(c.withLog);
        capture.stop();
        EXPECT_TRUE(committed);
        EXPECT_EQ(capture.err(), "");
        EXPECT_EQ(tree(output()), joined(c.after, _neighbours));
    }
}

// A staged file that is not there, or a directory where one goes, stops the commit before it touches the
// old model, whichever file it is.
TEST_F(LmModelStagingTest, ACommitMissingAStagedFileKeepsTheOldModelWhole)
{
    const std::map<std::string, std::string> old = joined(modelFiles(2, "ushort", "old", true), _neighbours);
    const struct
    {
        const char* name;
        std::function<std::string(const LmApp::LmModelFiles&)> missing;
    } cases[] = {
        {"the node file of the coarsest level",
         [](const LmApp::LmModelFiles& p) { return p.levels[0].nodeFile; }},
        {"the brick file of the finest level",
         [](const LmApp::LmModelFiles& p) { return p.levels[1].brickFile; }},
        {"the description", [](const LmApp::LmModelFiles& p) { return p.description; }},
        {"the log the commit moves", [](const LmApp::LmModelFiles& p) { return p.log; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(output());
        writeFiles(output(), old);
        LmModelStaging staging(output(), "model", 1, 8, "uchar");
        ASSERT_TRUE(staging.begin());
        writeStagedModel(staging, true);
        const std::string missing = c.missing(staging.staged());
        ASSERT_TRUE(fs::remove(missing));

        LmTest::LmOutputCapture capture;
        const bool committed = staging.commit(true);
        capture.stop();
        EXPECT_FALSE(committed);
        EXPECT_EQ(capture.err(), "lumarith: " + missing + ": the new model lacks this file; the model in " +
                                     output() + " was left as it was\n");
        staging.abort();
        EXPECT_EQ(tree(output()), old);
    }
    // The old model, with a directory in place of one of its files or of its description.
    for (const char* blocker : {"model_BR8_B1_L1.nodes", "model.xml", "model.log"})
    {
        SCOPED_TRACE(blocker);
        fs::remove_all(output());
        writeFiles(output(), old);
        fs::remove(output() + "/" + blocker);
        fs::create_directory(output() + "/" + blocker);
        const std::map<std::string, std::string> before = tree(output());
        LmModelStaging staging(output(), "model", 1, 8, "uchar");
        ASSERT_TRUE(staging.begin());
        writeStagedModel(staging, true);

        LmTest::LmOutputCapture capture;
        const bool committed = staging.commit(true);
        capture.stop();
        EXPECT_FALSE(committed);
        EXPECT_EQ(capture.err(), "lumarith: " + output() + "/" + blocker +
                                     ": a directory stands where the new model's file goes; the model in " +
                                     output() + " was left as it was\n");
        staging.abort();
        EXPECT_EQ(tree(output()), before);
    }
}

TEST_F(LmModelStagingTest, ARunThatEndsBeforeItsCommitRemovesEverythingItCreated)
{
    const std::map<std::string, std::string> old = joined(modelFiles(2, "uchar", "old", true), _neighbours);
    enum End
    {
        eAbort,
        eDestroy,
        eSignal
    };
    const struct
    {
        const char* name;
        std::string directory;
        bool withOldModel;
        End end;
    } cases[] = {
        {"aborted in a new directory", output() + "/a/b", false, eAbort},
        {"destroyed in a new directory", output() + "/a/b", false, eDestroy},
        {"killed by SIGTERM in a new directory", output() + "/a/b", false, eSignal},
        {"aborted beside an old model", output(), true, eAbort},
        {"destroyed beside an old model", output(), true, eDestroy},
        {"killed by SIGINT beside an old model", output(), true, eSignal},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(output());
        fs::create_directory(output());
        if (c.withOldModel)
            writeFiles(output(), old);
        const std::map<std::string, std::string> before = tree(_dir.path());
        if (c.end == eSignal)
        {
            const int signal = c.withOldModel ? SIGINT : SIGTERM;
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                LmModelStaging staging(c.directory, "model", 1, 8, "uchar");
                if (staging.begin())
                {
                    writeStagedModel(staging, true);
                    raise(signal);
                }
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        }
        else
        {
            LmModelStaging staging(c.directory, "model", 1, 8, "uchar");
            ASSERT_TRUE(staging.begin());
            writeStagedModel(staging, true);
            EXPECT_NE(tree(_dir.path()), before);
            if (c.end == eAbort)
            {
                staging.abort();
                EXPECT_EQ(tree(_dir.path()), before);
            }
        }
        EXPECT_EQ(tree(_dir.path()), before);
    }
}

TEST_F(LmModelStagingTest, ASecondRunOfAModelIsRefusedWhileTheFirstHoldsIt)
{
    writeFiles(output(), modelFiles(1, "uchar", "old", true));
    LmModelStaging first(output(), "model", 1, 8, "uchar");
    ASSERT_TRUE(first.begin());
    writeStagedModel(first, true);
    const std::map<std::string, std::string> during = tree(output());
    {
        // Another level count or type is still the same model.
        LmModelStaging second(output(), "model", 2, 8, "float");
        LmTest::LmOutputCapture capture;
        second.recoverKilledRuns();
        const bool begun = second.begin();
        capture.stop();
        EXPECT_FALSE(begun);
        EXPECT_EQ(capture.err(), "lumarith: " + output() + "/model.xml is being written by another run\n");
        EXPECT_EQ(capture.out(), "");
    }
    // The refused run touched nothing of the first one's, and another model is free to be written.
    EXPECT_EQ(tree(output()), during);
    {
        LmModelStaging other(output(), "model2", 1, 8, "uchar");
        EXPECT_TRUE(other.begin());
    }
    ASSERT_TRUE(first.commit(true));
    EXPECT_EQ(tree(output()), modelFiles(1, "uchar", "new", true));
    // Once the first run is done, the model's name is free again.
    LmModelStaging third(output(), "model", 1, 8, "uchar");
    EXPECT_TRUE(third.begin());
}

TEST_F(LmModelStagingTest, WithoutForceAnExistingModelIsRefused)
{
    const std::string directory = output();
    const struct
    {
        const char* name;
        std::vector<std::string> present;
        bool force;
        std::string error; // empty: no refusal
    } cases[] = {
        {"nothing there", {}, false, ""},
        {"the description", {"model.xml"}, false, directory + "/model.xml"},
        {"a level file the new model also has",
         {"model_BR8_B1_L1.nodes"},
         false,
         directory + "/model_BR8_B1_L1.nodes"},
        {"a level file of another width",
         {"model_BR16_B1_L0_C0_float.bricks"},
         false,
         directory + "/model_BR16_B1_L0_C0_float.bricks"},
        {"only a log", {"model.log"}, false, ""},
        {"models that only start with the name", {"model2.xml", "model_2_BR8_B1_L0.nodes"}, false, ""},
        {"a whole model, with force", {"model.xml", "model_BR8_B1_L0.nodes", "model.log"}, true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory);
        fs::create_directory(directory);
        for (const std::string& name : c.present)
            ASSERT_TRUE(LmTest::writeFile(directory + "/" + name, "old"));
        LmModelStaging staging(directory, "model", 1, 8, "uchar");
        LmTest::LmOutputCapture capture;
        const bool free = staging.checkNoModel(c.force);
        capture.stop();
        EXPECT_EQ(free, c.error.empty());
        EXPECT_EQ(capture.err(), c.error.empty()
                                     ? std::string()
                                     : "lumarith: " + c.error + ": a model named 'model' already " +
                                           "exists in " + directory + " (use --force to replace it)\n");
    }
}

TEST_F(LmModelStagingTest, AnOutputPathThatIsNoDirectoryFailsTheBeginAndCreatesNothing)
{
    ASSERT_TRUE(LmTest::writeFile(_dir.file("file"), "data"));
    const std::map<std::string, std::string> before = tree(_dir.path());
    const struct
    {
        std::string directory;
        std::string error;
    } cases[] = {
        {_dir.file("file"), _dir.file("file") + ": the output path exists and is not a directory"},
        {_dir.file("file/models"), _dir.file("file/models") + ": cannot create the output directory: Not a "
                                                              "directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.directory);
        LmTest::LmOutputCapture capture;
        bool begun = false;
        {
            LmModelStaging staging(c.directory, "model", 1, 8, "uchar");
            begun = staging.begin();
        }
        capture.stop();
        EXPECT_FALSE(begun);
        EXPECT_EQ(capture.err(), "lumarith: " + c.error + "\n");
        EXPECT_EQ(tree(_dir.path()), before);
    }
}

TEST_F(LmModelStagingTest, TheNextRunRemovesTheStagingOfAKilledRunAndKeepsALiveOne)
{
    const std::map<std::string, std::string> old = joined(modelFiles(1, "uchar", "old", true), _neighbours);
    writeFiles(output(), old);
    // A run killed while it builds its model: it leaves its staging directory and what it wrote there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        LmModelStaging killed(output(), "model", 1, 8, "uchar");
        if (killed.begin())
        {
            writeStagedModel(killed, true);
            raise(SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::map<std::string, std::string> leftByKilled = tree(output());
    EXPECT_EQ(leftByKilled.size(), old.size() + 1 + 6) << "a staging directory with a whole model";

    // A live run of the model began since; the next one cleans up after the killed run only.
    LmModelStaging live(output(), "model", 1, 8, "uchar");
    ASSERT_TRUE(live.begin());
    writeStagedModel(live, true);
    const std::string liveStaging = fs::path(live.stagingDirectory()).filename().string();
    LmModelStaging next(output(), "model", 1, 8, "uchar");
    LmTest::LmOutputCapture capture;
    next.recoverKilledRuns();
    capture.stop();
    EXPECT_EQ(capture.err(), "");
    std::map<std::string, std::string> expected = old;
    for (const auto& file : tree(live.stagingDirectory()))
        expected[liveStaging + "/" + file.first] = file.second;
    expected[liveStaging] = "<dir>";
    EXPECT_EQ(tree(output()), expected);

    // Once the live run is gone, nothing stands in the way of the next.
    live.abort();
    EXPECT_EQ(tree(output()), old);
    ASSERT_TRUE(next.checkNoModel(true) && next.begin());
    writeStagedModel(next, true);
    ASSERT_TRUE(next.commit(true));
    EXPECT_EQ(tree(output()), joined(modelFiles(1, "uchar", "new", true), _neighbours));
}

} // namespace
