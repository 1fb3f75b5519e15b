// The lumarith program when the disk fills up, a file-size limit is reached or the process is killed:
// it says what failed, and leaves nothing that looks like a complete model or file.

#include <tests/support/LmDirectoryWatch.h>
#include <tests/support/LmTempDir.h>
#include <tests/support/LmTmpfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

struct Outcome
{
    int status = -1;
    std::string err;
};

class LumarithFault : public ::testing::Test
{
protected:
    // Starts the program with pArgs; a non-zero pFileSizeLimit is set as by "ulimit -f", leaving SIGXFSZ
    // as a shell leaves it. Its stderr goes to the file finish() reads, or to pErr when that is given.
    pid_t start(const std::vector<std::string>& pArgs, rlim_t pFileSizeLimit = 0, int pErr = -1)
    {
        std::vector<std::string> args = {LUMARITH_COMMAND};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        const std::string errPath = _io.file("stderr");
        const pid_t pid = fork();
        if (pid == 0)
        {
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            const int err = pErr >= 0 ? pErr : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 1);
            dup2(err, 2);
            signal(SIGXFSZ, SIG_DFL);
            if (pFileSizeLimit != 0)
            {
                const rlimit limit = {pFileSizeLimit, pFileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    Outcome finish(pid_t pPid)
    {
        int status = 0;
        waitpid(pPid, &status, 0);
        Outcome outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.err = LmTest::readFile(_io.file("stderr"));
        return outcome;
    }

    Outcome run(const std::vector<std::string>& pArgs, rlim_t pFileSizeLimit = 0)
    {
        return finish(start(pArgs, pFileSizeLimit));
    }

    // Runs the program with stderr on a terminal of its own; err is what the terminal showed. False when no
    // terminal could be made.
    bool runOnTerminal(const std::vector<std::string>& pArgs, Outcome& pOutcome)
    {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        const int terminal = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                                 ? open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)
                                 : -1;
        if (terminal < 0)
        {
            if (master >= 0)
                close(master);
            return false;
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        const pid_t pid = start(pArgs, 0, terminal);
        close(terminal);
        // Read as it comes, so that the program never waits on a full terminal; the reads end once the
        // program's end closed the terminal.
        pOutcome.err.clear();
        char buffer[4096];
        for (ssize_t count; (count = read(master, buffer, sizeof buffer)) != 0;)
        {
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            pOutcome.err.append(buffer, static_cast<size_t>(count));
        }
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        pOutcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    void generate(const std::string& pShape, int pSize, const std::string& pPath)
    {
        const Outcome outcome = run({"generate", pShape, "--size", std::to_string(pSize), "--output", pPath});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }

    static std::set<std::string> entries(const std::string& pDirectory)
    {
        std::set<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(pDirectory, ignored))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The files of a model of pLevels levels of bytes, with its log.
    static std::set<std::string> modelFiles(const std::string& pName, int pLevels)
    {
        std::set<std::string> names = {pName + ".xml", pName + ".log"};
        for (int level = 0; level < pLevels; ++level)
        {
            const std::string stem = pName + "_BR8_B1_L" + std::to_string(level);
            names.insert(stem + ".nodes");
            names.insert(stem + "_C0_uchar.bricks");
        }
        return names;
    }

    // Waits until a staging directory of model "m" is in pOutput and, when pSuffix is not empty, holds a
    // file whose name ends so; false after about four seconds.
    static bool waitForStaged(const std::string& pOutput, const std::string& pSuffix)
    {
        for (int wait = 0; wait < 20000; ++wait)
        {
            for (const std::string& name : entries(pOutput))
            {
                if (name.rfind(".m.staging", 0) != 0)
                    continue;
                if (pSuffix.empty())
                    return true;
                for (const std::string& staged : entries(pOutput + "/" + name))
                    if (staged.size() > pSuffix.size() &&
                        staged.compare(staged.size() - pSuffix.size(), std::string::npos, pSuffix) == 0)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Stops pPid once pCount files were moved into the directory pWatch watches; false when it ended before
    // it could be stopped.
    static bool stopOnceMovedIn(LmTest::LmDirectoryWatch& pWatch, size_t pCount, pid_t pPid)
    {
        const bool seen = pWatch.waitForMovedIn(pCount, pPid);
        kill(pPid, SIGSTOP);
        // Until it is stopped (or has ended), without reaping it.
        siginfo_t info = {};
        waitid(P_PID, static_cast<id_t>(pPid), &info, WSTOPPED | WEXITED | WNOWAIT);
        return seen && info.si_code == CLD_STOPPED;
    }

    // The last line of pText, without its line break.
    static std::string lastLine(const std::string& pText)
    {
        const std::string text = pText.substr(0, pText.find_last_not_of('\n') + 1);
        return text.substr(text.find_last_of('\n') + 1);
    }

    LmTest::LmTempDir _dir;
    LmTest::LmTempDir _io;
};

TEST_F(LumarithFault, AFullFileSystemFailsTheCommandAndLeavesNothing)
{
    const std::string input = _dir.file("ball_64x64x64_uint8.raw");
    generate("sphere", 64, input);
    // Too small for the model or the file, which the commands see up front; and roomy, but with too few
    // inodes for the files of a model, which the run meets only as it creates them.
    LmTest::LmTmpfs small(64 * 1024);
    LmTest::LmTmpfs fewFiles(4 * 1024 * 1024, 6);
    if (!small.isMounted())
        GTEST_SKIP() << small.reason();
    ASSERT_TRUE(fewFiles.isMounted()) << fewFiles.reason();

    const struct
    {
        const char* label;
        const LmTest::LmTmpfs& disk;
        std::vector<std::string> args;
        std::string file;   // the file the message names
        std::string reason; // what it says about it
    } cases[] = {
        {"voxelize, no room for the model",
         small,
         {"voxelize", input, "--output", small.file("models")},
         small.file("models"),
         "no space"},
        {"voxelize, out of inodes",
         fewFiles,
         {"voxelize", input, "--output", fewFiles.file("models")},
         fewFiles.file("models"),
         "No space left on device"},
        {"generate, no room for the file",
         small,
         {"generate", "sphere", "--size", "64", "--output", small.file("ball.raw")},
         small.file("ball.raw"),
         "no space"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 1);
        const size_t named = outcome.err.find(c.file);
        ASSERT_NE(named, std::string::npos) << outcome.err;
        const size_t lineEnd = outcome.err.find('\n', named);
        EXPECT_NE(outcome.err.substr(named, lineEnd - named).find(c.reason), std::string::npos)
            << outcome.err;
        EXPECT_EQ(lastLine(outcome.err).rfind("lumarith: ", 0), 0u) << outcome.err;
        EXPECT_EQ(entries(c.disk.path()), std::set<std::string>()) << "nothing partial is left";
    }
}

// A conversion that fails half way says so in one line, the first reason the library gave, naming the files
// where the user asked for them, not in the staging directory they were written in; the library's own lines
// are shown as they come with --verbose only.
TEST_F(LumarithFault, AFailureHalfWayIsOneLineOnTheUsersFiles)
{
    const std::string input = _dir.file("ball_64x64x64_uint8.raw");
    generate("sphere", 64, input);
    // Room for the model, but too few inodes for its files: the run meets that only as it creates them.
    LmTest::LmTmpfs fewFiles(4 * 1024 * 1024, 6);
    if (!fewFiles.isMounted())
        GTEST_SKIP() << fewFiles.reason();
    const std::string models = fewFiles.file("models"), limited = _dir.file("limited");
    const struct
    {
        const char* label;
        std::vector<std::string> args;
        rlim_t fileSizeLimit;
        std::string err;
    } cases[] = {
        {"out of inodes",
         {"voxelize", input, "--output", models},
         0,
         "lumarith: " + input + ": cannot create '" + models +
             "/ball_BR8_B1_L2.nodes': No space left on device; the partial model in " + models +
             " was removed\n"},
        {"a file size limit",
         {"voxelize", input, "--output", limited},
         100 * 1024,
         "lumarith: " + input + ": cannot write to '" + limited +
             "/ball_BR8_B1_L3_C0_uchar.bricks': File too large; the partial model in " + limited +
             " was removed\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const Outcome outcome = run(c.args, c.fileSizeLimit);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(entries(fewFiles.path()), std::set<std::string>()) << "nothing partial is left";
        EXPECT_FALSE(fs::exists(limited)) << "nothing partial is left";
    }

    // On a terminal the progress bar is drawn, erased, and the line follows it alone.
    Outcome onTerminal;
    ASSERT_TRUE(runOnTerminal({"voxelize", input, "--output", models}, onTerminal)) << "no terminal";
    EXPECT_EQ(onTerminal.status, 1);
    EXPECT_EQ(onTerminal.err.rfind("\r\033[Kreading ", 0), 0u) << onTerminal.err;
    const std::string::size_type erased = onTerminal.err.rfind("\r\033[K");
    ASSERT_NE(erased, std::string::npos) << onTerminal.err;
    std::string shown = onTerminal.err.substr(erased + 4);
    // The terminal ends lines with a carriage return too.
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    EXPECT_EQ(shown, cases[0].err);
    EXPECT_EQ(onTerminal.err.find("staging"), std::string::npos) << onTerminal.err;

    const Outcome verbose = run({"voxelize", input, "--output", models, "--verbose"});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.err.rfind("LmDataStructureIOHandler : cannot create '" + models + "/.ball.staging-", 0),
              0u)
        << verbose.err;
    EXPECT_EQ(lastLine(verbose.err), "lumarith: " + input + ": voxelization failed; the partial model in " +
                                         models + " was removed");
}

TEST_F(LumarithFault, AFileSizeLimitFailsTheCommandInsteadOfKillingIt)
{
    const std::string input = _dir.file("ball_64x64x64_uint8.raw");
    generate("sphere", 64, input);
    const struct
    {
        const char* label;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {"voxelize", {"voxelize", input, "--output", _dir.file("models")}, _dir.file("models")},
        {"generate",
         {"generate", "noise", "--size", "64", "--output", _dir.file("noise.raw")},
         _dir.file("noise.raw")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Smaller than the files each command writes; SIGXFSZ would end the process mid-file.
        const Outcome outcome = run(c.args, 100 * 1024);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("File too large"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.output), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(c.output)) << "nothing partial is left";
        EXPECT_EQ(entries(_dir.path()), std::set<std::string>({"ball_64x64x64_uint8.raw"}));
    }
}

TEST_F(LumarithFault, AKilledVoxelizeLeavesNoDescriptionAndTheNextRunSucceeds)
{
    const std::string input = _dir.file("m_256x256x256_uint8.raw");
    generate("noise", 256, input);
    const std::string output = _dir.file("out");
    const std::set<std::string> model = modelFiles("m", 6);
    // Killed as soon as the run has begun, while it writes bricks, and at points of the move into place: of
    // its 13 data and log files, after the first, the sixth and the last is renamed into the directory.
    const struct
    {
        const char* label;
        std::string suffix; // killed once a staged file ends so; empty: once the staging directory exists
        size_t movedIn;     // or, when not 0, once that many files were moved into the output directory
    } moments[] = {{"staging directory made", "", 0},
                   {"bricks written", ".bricks", 0},
                   {"first file moved into place", "", 1},
                   {"sixth file moved into place", "", 6},
                   {"last file moved into place", "", 13}};
    int killedRuns = 0, killedMidMove = 0;
    for (const auto& moment : moments)
    {
        SCOPED_TRACE(moment.label);
        // The process is stopped before it is killed, so the files seen are those it leaves. Stopped after
        // its first file went in, it may still have finished the move already: that moment is tried again
        // until a run is cut in the middle of its move.
        const int attempts = moment.movedIn == 1 ? 10 : 1;
        bool cutMidMove = false;
        for (int attempt = 0; attempt < attempts && !cutMidMove; ++attempt)
        {
            fs::remove_all(output);
            std::unique_ptr<LmTest::LmDirectoryWatch> watch;
            if (moment.movedIn > 0)
            {
                fs::create_directory(output);
                watch.reset(new LmTest::LmDirectoryWatch(output));
                ASSERT_TRUE(watch->isWatching());
            }
            const pid_t pid = start({"voxelize", input, "--output", output, "--name", "m"});
            const bool seen =
                watch ? stopOnceMovedIn(*watch, moment.movedIn, pid) : waitForStaged(output, moment.suffix);
            kill(pid, SIGKILL);
            const Outcome killed = finish(pid);
            if (killed.status == 0)
            {
                // It finished first: the model is whole.
                EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
                continue;
            }
            ++killedRuns;
            EXPECT_TRUE(seen) << "the moment never came";
            EXPECT_EQ(killed.status, 128 + SIGKILL);
            const bool described = fs::exists(output + "/m.xml");
            if (described)
            {
                EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0)
                    << "a description of a partial model";
            }
            bool debris = false;
            for (const std::string& name : entries(output))
                debris = debris || name.rfind(".m.staging", 0) != 0;
            if (moment.movedIn == 0)
            {
                EXPECT_FALSE(debris) << "files outside the staging area";
            }
            cutMidMove = debris && !described;
            killedMidMove += cutMidMove;

            // A whole model is there only when its description is; anything else is the killed run's, which
            // the next run takes away without --force, saying so, along with the killed run's staging
            // directory.
            std::vector<std::string> args = {"voxelize", input, "--output", output, "--name", "m"};
            if (described)
                args.push_back("--force");
            const Outcome again = run(args);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.err.find("interrupted run") != std::string::npos, cutMidMove) << again.err;
            EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
            EXPECT_EQ(entries(output), model);
        }
    }
    EXPECT_GE(killedRuns, 1) << "every run finished before it could be killed";
    EXPECT_GE(killedMidMove, 1) << "no run was killed while it moved its model into place";
}

TEST_F(LumarithFault, AStoppedRunKeepsItsStagingAndTheModelsName)
{
    // A run stopped while it writes bricks is alive: a second run of the same model must not take its
    // staging directory for the leftovers of a killed one, nor write the model meanwhile.
    const std::string input = _dir.file("m_256x256x256_uint8.raw");
    generate("noise", 256, input);
    const std::string output = _dir.file("out");
    const pid_t stopped = start({"voxelize", input, "--output", output, "--name", "m", "--force"});
    const bool seen = waitForStaged(output, ".bricks");
    kill(stopped, SIGSTOP);
    ASSERT_TRUE(seen);
    const std::set<std::string> staging = entries(output);

    for (bool force : {false, true})
    {
        std::vector<std::string> args = {"voxelize", input, "--output", output, "--name", "m"};
        if (force)
            args.push_back("--force");
        const Outcome other = run(args);
        EXPECT_EQ(other.status, 1);
        EXPECT_EQ(other.err, "lumarith: " + output + "/m.xml is being written by another run\n");
        EXPECT_EQ(entries(output), staging);
    }
    for (const std::string& name : staging)
        EXPECT_TRUE(fs::exists(output + "/" + name)) << name << " of the stopped run was removed";

    kill(stopped, SIGCONT);
    const Outcome resumed = finish(stopped);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
    EXPECT_EQ(entries(output), modelFiles("m", 6));
}

TEST_F(LumarithFault, TwoRunsOfOneModelNeverBothWriteIt)
{
    // Two runs of one model, of different types, none with --force: one writes the model, the other is
    // refused, and the model is whole and of the type of the run that wrote it.
    const std::string bytes = _dir.file("b_128x128x128_uint8.raw");
    const std::string floats = _dir.file("f_128x128x128_float.raw");
    generate("noise", 128, bytes);
    run({"generate", "noise", "--size", "128", "--type", "float", "--output", floats});
    const std::string output = _dir.file("out");
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        fs::remove_all(output);
        const pid_t first = start({"voxelize", bytes, "--output", output, "--name", "m"});
        const pid_t second = start({"voxelize", floats, "--output", output, "--name", "m"});
        const Outcome results[] = {finish(first), finish(second)};
        int written = -1;
        for (int i = 0; i < 2; ++i)
            if (results[i].status == 0)
                written = written == -1 ? i : 2;
        ASSERT_TRUE(written == 0 || written == 1) << results[0].err << results[1].err;
        const Outcome& refused = results[1 - written];
        EXPECT_EQ(refused.status, 1);
        const bool busy = refused.err == "lumarith: " + output + "/m.xml is being written by another run\n";
        const bool exists = refused.err.find("a model named 'm' already exists") != std::string::npos;
        EXPECT_TRUE(busy || exists) << refused.err;
        EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
        const std::string type = written == 0 ? "uchar" : "float";
        EXPECT_NE(LmTest::readFile(output + "/m.xml").find(type), std::string::npos) << type;
        EXPECT_TRUE(fs::exists(output + "/m_BR8_B1_L4_C0_" + type + ".bricks"));
    }
}

TEST_F(LumarithFault, AnInterruptDuringTheMoveIntoPlaceLetsTheRunFinish)
{
    // Once files of the new model are in place, the old model is gone: an interrupt then is held until the
    // new one is whole, and the run reports the success it had. The run is stopped after its first file went
    // in and signalled only when it is still in the middle of the move (no description there); when it had
    // finished the move already, the attempt is made again.
    const std::string small = _dir.file("m_32x32x32_uint8.raw");
    const std::string input = _dir.file("m_256x256x256_uint8.raw");
    generate("sphere", 32, small);
    generate("noise", 256, input);
    const std::string output = _dir.file("out");
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        bool interrupted = false;
        for (int attempt = 0; attempt < 10 && !interrupted; ++attempt)
        {
            fs::remove_all(output);
            ASSERT_EQ(run({"voxelize", small, "--output", output, "--name", "m"}).status, 0);
            LmTest::LmDirectoryWatch watch(output);
            ASSERT_TRUE(watch.isWatching());
            const pid_t pid = start({"voxelize", input, "--output", output, "--name", "m", "--force"});
            // A run that ended before it could be stopped had finished its move as well.
            interrupted = stopOnceMovedIn(watch, 1, pid) && !fs::exists(output + "/m.xml");
            if (interrupted)
                kill(pid, signal);
            kill(pid, SIGCONT);
            const Outcome outcome = finish(pid);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
            EXPECT_EQ(entries(output), modelFiles("m", 6));
        }
        EXPECT_TRUE(interrupted) << "every run had finished its move when it was stopped";
    }
}

} // namespace
