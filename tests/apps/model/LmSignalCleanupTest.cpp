// The removal of a run's unfinished files and directories when the run ends early: on a cleanup signal,
// which still ends the process, on exit(), and when the run says so itself.

#include <apps/lumarith/model/LmSignalCleanup.h>

#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmSignalCleanup;

std::set<std::string> entries(const std::string& pDirectory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(pDirectory))
        names.insert(fs::relative(entry.path(), pDirectory).string());
    return names;
}

// How a child process ended.
struct Ending
{
    bool signaled;
    int code; // the signal, or the exit status
    bool operator==(const Ending& pOther) const { return signaled == pOther.signaled && code == pOther.code; }
};

std::ostream& operator<<(std::ostream& pOut, const Ending& pEnding)
{
    return pOut << (pEnding.signaled ? "signal " : "exit ") << pEnding.code;
}

// Runs pBody in a child process, which ends with status 0 when pBody returns.
Ending inChild(const std::function<void()>& pBody)
{
    const pid_t child = fork();
    if (child == 0)
    {
        pBody();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return {false, -1};
    return WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)} : Ending{false, WEXITSTATUS(status)};
}

class LmSignalCleanupTest : public ::testing::Test
{
protected:
    // A run's directory with a sub-directory and files in both, registered in the order a run creates them,
    // on two lists, and a file that is no one's.
    void createAndRegister(LmSignalCleanup& pRun, LmSignalCleanup& pOther) const
    {
        fs::create_directories(_dir.file("run/sub"));
        pRun.addDirectory(_dir.file("run"));
        pRun.addDirectory(_dir.file("run/sub"));
        for (const char* name : {"run/sub/deep", "run/part", "other", "kept"})
            LmTest::writeFile(_dir.file(name), "data");
        pRun.addFile(_dir.file("run/sub/deep"));
        pRun.addFile(_dir.file("run/part"));
        pOther.addFile(_dir.file("other"));
    }

    LmTest::LmTempDir _dir;
    const std::set<std::string> _everything = {"run", "run/sub", "run/sub/deep", "run/part", "other", "kept"};
};

// Every signal that ends a process by default and that reaches a run in its normal life: from the terminal
// (Ctrl-C, Ctrl-\, its closing), a kill, a pipe whose reader is gone, a timer or CPU limit, the user signals.
TEST_F(LmSignalCleanupTest, ACleanupSignalRemovesWhatEveryListHoldsAndStillEndsTheProcess)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU})
    {
        SCOPED_TRACE(strsignal(signal));
        const Ending ending = inChild(
            [&]
            {
                // SIGQUIT's end leaves no core file.
                const rlimit noCore = {0, 0};
                setrlimit(RLIMIT_CORE, &noCore);
                LmSignalCleanup run, other;
                createAndRegister(run, other);
                raise(signal);
                _exit(10);
            });
        EXPECT_EQ(ending, (Ending{true, signal}));
        EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"kept"});
        fs::remove(_dir.file("kept"));
    }
}

TEST_F(LmSignalCleanupTest, ExitRemovesWhatIsStillRegistered)
{
    const Ending ending = inChild(
        [&]
        {
            LmSignalCleanup run, other;
            createAndRegister(run, other);
            // As a library check ends the process: the lists are never destroyed.
            std::exit(3);
        });
    EXPECT_EQ(ending, (Ending{false, 3}));
    EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"kept"});
}

TEST_F(LmSignalCleanupTest, TheRunRemovesOrKeepsWhatItRegistered)
{
    const struct
    {
        const char* name;
        std::function<void(LmSignalCleanup&)> end; // then the lists are destroyed
        std::set<std::string> left;
        bool forgets; // the list lives on with nothing registered
    } cases[] = {
        {"destroyed", [](LmSignalCleanup&) {}, {"kept", "other"}, false},
        {"removed now", [](LmSignalCleanup& pRun) { pRun.removeNow(); }, {"kept", "other"}, true},
        {"released", [](LmSignalCleanup& pRun) { pRun.release(); }, _everything, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            LmSignalCleanup run, other;
            createAndRegister(run, other);
            c.end(run);
            other.release();
        }
        EXPECT_EQ(entries(_dir.path()), c.left);
        fs::remove_all(_dir.path() + "/run");
        if (!c.forgets)
            continue;
        // What the list forgot is not removed by a later signal, even when the same names are back.
        const Ending ending = inChild(
            [&]
            {
                LmSignalCleanup run, other;
                createAndRegister(run, other);
                c.end(run);
                fs::create_directories(_dir.file("run/sub"));
                LmTest::writeFile(_dir.file("run/part"), "again");
                raise(SIGTERM);
            });
        EXPECT_EQ(ending, (Ending{true, SIGTERM}));
        // The other list still held its file.
        std::set<std::string> left = c.left;
        left.erase("other");
        left.insert({"run", "run/sub", "run/part"});
        EXPECT_EQ(entries(_dir.path()), left);
        fs::remove_all(_dir.path() + "/run");
    }
}

TEST_F(LmSignalCleanupTest, ASignalDuringABlockComesAfterItUnlessItIsDiscarded)
{
    const struct
    {
        const char* name;
        bool discard;
        Ending ending;
        std::set<std::string> left;
    } cases[] = {
        {"delivered at the end of the block", false, {true, SIGTERM}, {"kept"}},
        {"discarded", true, {false, 0}, _everything},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Ending ending = inChild(
            [&]
            {
                LmSignalCleanup run, other;
                createAndRegister(run, other);
                {
                    LmSignalCleanup::Block block;
                    raise(SIGTERM);
                    // Held back: nothing is removed yet.
                    if (!LmSignalCleanup::Block::pending() || !fs::exists(_dir.file("run/part")))
                        _exit(20);
                    if (c.discard)
                        LmSignalCleanup::Block::discardPending();
                    if (c.discard && LmSignalCleanup::Block::pending())
                        _exit(21);
                }
                run.release();
                other.release();
            });
        EXPECT_EQ(ending, c.ending);
        EXPECT_EQ(entries(_dir.path()), c.left);
        fs::remove_all(_dir.path() + "/run");
        fs::remove(_dir.file("other"));
        fs::remove(_dir.file("kept"));
    }
}

// A Block holds the cleanup signals back in the whole process: a signal that another thread (the host grid's
// workers, an OpenMP pool) receives while a block is held waits until the block ends, instead of removing the
// run's files in the middle of a move into place, or while release() frees the paths the handler reads.
TEST_F(LmSignalCleanupTest, ABlockHoldsSignalsBackInAProcessWithOtherThreads)
{
    const Ending ending = inChild(
        [&]
        {
            int toWorker[2], toMain[2];
            if (pipe(toWorker) != 0 || pipe(toMain) != 0)
                _exit(40);
            std::thread worker(
                [&]
                {
                    char byte = 0;
                    if (read(toWorker[0], &byte, 1) == 1 && write(toMain[1], &byte, 1) == 1)
                        return;
                    _exit(41);
                });
            LmSignalCleanup run, other;
            createAndRegister(run, other);
            {
                LmSignalCleanup::Block block;
                kill(getpid(), SIGTERM);
                // The worker answers from user space: a signal handed to it has been handled by then.
                char byte = 'x';
                if (write(toWorker[1], &byte, 1) != 1 || read(toMain[0], &byte, 1) != 1)
                    _exit(42);
                if (!fs::exists(_dir.file("run/part")))
                    _exit(43);
                LmSignalCleanup::Block::discardPending();
            }
            worker.join();
            run.release();
            other.release();
        });
    EXPECT_EQ(ending, (Ending{false, 0}));
    EXPECT_EQ(entries(_dir.path()), _everything);
}

TEST_F(LmSignalCleanupTest, AFullListRefusesMorePathsAndStillRemovesThoseItHolds)
{
    std::set<std::string> refused;
    {
        LmSignalCleanup run;
        for (int i = 0; i < 70; ++i)
        {
            const std::string path = _dir.file("part" + std::to_string(i));
            ASSERT_TRUE(LmTest::writeFile(path, "data"));
            if (!run.addFile(path))
                refused.insert("part" + std::to_string(i));
        }
        EXPECT_EQ(refused.size(), 6u);
    }
    // The refused paths are the last ones; the list removed the ones it took.
    EXPECT_EQ(entries(_dir.path()), refused);
    EXPECT_EQ(refused.count("part63"), 0u);
    EXPECT_EQ(refused.count("part64"), 1u);
}

// A signal that the process was started with ignored (nohup ignores SIGHUP, a shell ignores SIGINT for a
// background job) stays ignored while lists live and after: "nohup lumarith voxelize ..." survives the
// terminal closing.
TEST_F(LmSignalCleanupTest, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (const int signal : {SIGHUP, SIGINT})
    {
        SCOPED_TRACE(strsignal(signal));
        const Ending ending = inChild(
            [&]
            {
                std::signal(signal, SIG_IGN);
                {
                    LmSignalCleanup run, other;
                    createAndRegister(run, other);
                    raise(signal);
                    run.release();
                    other.release();
                }
                // The last list gone, the signal is as ignored as it was.
                struct sigaction action;
                sigaction(signal, nullptr, &action);
                if (action.sa_handler != SIG_IGN)
                    _exit(30);
            });
        EXPECT_EQ(ending, (Ending{false, 0}));
        EXPECT_EQ(entries(_dir.path()), _everything);
        fs::remove_all(_dir.path() + "/run");
        fs::remove(_dir.file("other"));
        fs::remove(_dir.file("kept"));
    }
}

} // namespace
