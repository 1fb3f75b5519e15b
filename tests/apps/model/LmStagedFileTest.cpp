// A staged output file: the final path holds the old file or the whole new one, never a part, and no
// temporary file stays behind, whether the write succeeds, fails, is abandoned or the process is killed.

#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmStagedFile.h>

#include <tests/support/LmTempDir.h>
#include <tests/support/LmTmpfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmStagedFile;

// Lists only the direct children, hidden ones included, because directory_iterator leaves out just
// "." and "..". A temporary file left beside the target therefore shows up as an extra name.
std::set<std::string> entries(const std::string& pDirectory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(pDirectory))
        names.insert(entry.path().filename().string());
    return names;
}

// Keeps the permission, set-id and sticky bits and drops the file type. When stat fails the result
// is mode_t(-1), which no masked mode can equal, so a missing file fails the comparison.
mode_t permissions(const std::string& pPath)
{
    struct stat info;
    return stat(pPath.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// Lets the tests pass a whole string; inside this namespace it also hides the POSIX write().
bool write(LmStagedFile& pFile, const std::string& pData, std::string& pError)
{
    return pFile.write(pData.data(), pData.size(), pError);
}

// Sets the umask for one scope.
class Umask
{
public:
    // umask() sets the new mask and returns the old one, so this one call both applies and saves.
    // The mask belongs to the process, so the destructor must put it back before other tests
    // create files.
    explicit Umask(mode_t pMask) : _previous(umask(pMask)) {}
    ~Umask() { umask(_previous); }

private:
    mode_t _previous;
};

class LmStagedFileTest : public ::testing::Test
{
protected:
    // The old file gets mode 0600 so that a commit which carried the old mode over would be
    // noticed: under umask 022 a new file has 0644 instead.
    void SetUp() override
    {
        ASSERT_TRUE(LmTest::writeFile(_target, "old"));
        chmod(_target.c_str(), 0600);
    }

    // The directory holds the target with its old content and nothing else.
    void expectOldFileAlone(const std::string& pTarget) const
    {
        EXPECT_EQ(entries(fs::path(pTarget).parent_path().string()),
                  std::set<std::string>{fs::path(pTarget).filename().string()});
        EXPECT_EQ(LmTest::readFile(pTarget), "old");
    }

    // Must stay declared before _target, whose initializer calls _dir.file(); members are
    // initialized in declaration order.
    LmTest::LmTempDir _dir;
    std::string _target = _dir.file("image.png");
};

TEST_F(LmStagedFileTest, CommitReplacesTheFileWithTheModeOfANewFileAndLeavesNoTemporary)
{
    const mode_t masks[] = {022, 077, 002, 0};
    for (const bool replacing : {true, false})
        for (const mode_t mask : masks)
        {
            // Builds the label from the group and other digits, so 022 reads "umask 022" and 0
            // reads "umask 000". The owner digit is a fixed 0, which holds for the four masks
            // above.
            SCOPED_TRACE(std::string(replacing ? "replacing" : "new file") + ", umask 0" +
                         std::to_string((mask >> 3) & 7) + std::to_string(mask & 7));
            // Each pass ends by writing the old file again, so the passes for a new file have to
            // remove it first.
            if (!replacing)
                fs::remove(_target);
            // Set before the staged file is opened and, being declared earlier, restored only
            // after that file is destroyed. The whole life of the staged file runs under this
            // mask.
            Umask scoped(mask);
            LmStagedFile file(_target);
            std::string error;
            ASSERT_TRUE(file.open(error)) << error;
            ASSERT_TRUE(write(file, "new ", error) && write(file, "content", error)) << error;
            // Until the commit, the final path shows what it showed before; the data wait beside it.
            EXPECT_EQ(LmTest::readFile(_target), replacing ? "old" : "");
            EXPECT_EQ(fs::exists(_target), replacing);
            // When replacing, the two entries are the target and the temporary file; for a new
            // file the temporary is alone.
            EXPECT_EQ(entries(_dir.path()).size(), replacing ? 2u : 1u);
            ASSERT_TRUE(file.commit(error)) << error;
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(LmTest::readFile(_target), "new content");
            // For example, 0666 & ~022 is 0644 and 0666 & ~002 is 0664.
            EXPECT_EQ(permissions(_target), 0666 & ~mask);
            EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"image.png"});
            ASSERT_TRUE(LmTest::writeFile(_target, "old"));
            chmod(_target.c_str(), 0600);
        }
}

TEST_F(LmStagedFileTest, WhatEndsBeforeTheCommitKeepsTheOldFile)
{
    const struct
    {
        const char* name;
        std::function<void(LmStagedFile&)> end; // then the file is destroyed
    } cases[] = {
        {"destroyed after open", [](LmStagedFile&) {}},
        {"destroyed after a write",
         [](LmStagedFile& pFile)
         {
             std::string error;
             EXPECT_TRUE(write(pFile, "new", error)) << error;
         }},
        {"discarded after a write",
         [](LmStagedFile& pFile)
         {
             std::string error;
             EXPECT_TRUE(write(pFile, "new", error)) << error;
             pFile.discard();
             EXPECT_FALSE(pFile.isOpen());
             // Nothing to commit any more.
             EXPECT_FALSE(pFile.commit(error));
             EXPECT_EQ(error, pFile.path() + ": cannot write: the file is not open");
             EXPECT_FALSE(write(pFile, "new", error));
             EXPECT_EQ(error, pFile.path() + ": cannot write: the file is not open");
         }},
        {"opened again, then destroyed",
         [](LmStagedFile& pFile)
         {
             std::string error;
             EXPECT_TRUE(write(pFile, "new", error)) << error;
             // Opening again while data are staged must also drop the first temporary file; if it
             // stayed, the directory check after the loop body's inner scope would find a second
             // name.
             EXPECT_TRUE(pFile.open(error)) << error;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends before the check, so the destructor has already run when the
            // directory is listed.
            LmStagedFile file(_target);
            std::string error;
            ASSERT_TRUE(file.open(error)) << error;
            c.end(file);
        }
        expectOldFileAlone(_target);
    }
}

TEST_F(LmStagedFileTest, ATargetThatIsNoRegularFileIsRefusedAndLeftAsItIs)
{
    const std::string directory = _dir.file("directory"), pipe = _dir.file("pipe"), link = _dir.file("link"),
                      dangling = _dir.file("dangling"), missing = _dir.file("missing/image.png");
    fs::create_directory(directory);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // This link leads to a regular file and is still refused, so the target is judged by the link
    // itself and not by what it points to.
    fs::create_symlink(_target, link);
    fs::create_symlink(_dir.file("nothing"), dangling);
    const std::set<std::string> before = entries(_dir.path());
    const struct
    {
        std::string path;
        std::string error;
    } cases[] = {
        {directory, directory + ": exists and is not a regular file"},
        {pipe, pipe + ": exists and is not a regular file"},
        {link, link + ": exists and is not a regular file"},
        {dangling, dangling + ": exists and is not a regular file"},
        {missing, missing + ": cannot create: No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        LmStagedFile file(c.path);
        std::string error;
        EXPECT_FALSE(file.open(error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(entries(_dir.path()), before);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(LmTest::readFile(_target), "old");
    }
}

TEST_F(LmStagedFileTest, ATargetThatBecameADirectoryFailsTheCommitAndLeavesNoTemporary)
{
    LmStagedFile file(_target);
    std::string error;
    ASSERT_TRUE(file.open(error)) << error;
    ASSERT_TRUE(write(file, "new", error)) << error;
    // The swap happens after a successful open, so the check made there cannot catch it and the
    // commit itself has to fail.
    fs::remove(_target);
    fs::create_directory(_target);
    EXPECT_FALSE(file.commit(error));
    EXPECT_EQ(error, _target + ": cannot replace: Is a directory");
    EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"image.png"});
    EXPECT_TRUE(fs::is_directory(_target));
}

TEST(LmStagedFileFullTest, AFullFileSystemFailsWithTheReasonAndKeepsTheOldFile)
{
    LmTest::LmTmpfs disk(64 * 1024, 16);
    if (!disk.isMounted())
        GTEST_SKIP() << disk.reason();
    const std::string target = disk.file("volume.raw");
    // 1 << 20 bytes is 1 MiB, sixteen times the 64 * 1024 given to the disk, and it is the "1.0
    // MiB" in the last case's message.
    const std::string big(1 << 20, 'x');
    const struct
    {
        const char* name;
        bool fillInodes;   // every inode of the file system used before the open
        uint64_t announce; // bytes the open is told the file will take
        bool opens;
        std::string error; // of the open, or else of the write
    } cases[] = {
        {"no room for the data", false, 0, true, target + ": cannot write: No space left on device"},
        {"no inode for the temporary file", true, 0, false,
         target + ": cannot create: No space left on device"},
        {"less room than the file takes", false, big.size(), false,
         target + ": no space: the file takes 1.0 MiB, the file system has "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, above all the filler files, which would otherwise
        // still hold every inode.
        for (const auto& entry : fs::directory_iterator(disk.path()))
            fs::remove(entry.path());
        ASSERT_TRUE(LmTest::writeFile(target, "old"));
        std::set<std::string> before = {"volume.raw"};
        // The condition never changes during the loop: without fillInodes it does not run at all,
        // and with it only a failed open ends it. The old file is written earlier because it needs
        // an inode too.
        for (int i = 0; c.fillInodes; ++i)
        {
            const std::string name = "filler" + std::to_string(i);
            const int fd = open(disk.file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                break;
            close(fd);
            before.insert(name);
        }
        struct statvfs info;
        ASSERT_EQ(statvfs(disk.path().c_str(), &info), 0);
        // Measured just before the open, so that it matches the free space the open reports. The
        // cast makes the product of block count and block size 64 bits wide.
        const std::string freeText = LmApp::formatBytes(uint64_t(info.f_bavail) * info.f_frsize) + " free";

        LmStagedFile file(target);
        std::string error;
        const bool opened = file.open(error, c.announce);
        EXPECT_EQ(opened, c.opens) << error;
        if (opened)
        {
            EXPECT_FALSE(write(file, big, error));
        }
        // Compared before the commit below, which is handed the same string. Only the case that
        // announces a size has the free space at the end of its message.
        EXPECT_EQ(error, c.announce != 0 ? c.error + freeText : c.error);
        // The failure took the temporary file with it: nothing is left to commit.
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.commit(error));
        EXPECT_EQ(entries(disk.path()), before);
        EXPECT_EQ(LmTest::readFile(target), "old");
    }
}

// A process killed by a cleanup signal while it writes a staged file: the signal still ends it, and only
// the old file is left.
TEST_F(LmStagedFileTest, ASignalDuringTheWriteLeavesNoTemporary)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1})
    {
        SCOPED_TRACE(strsignal(signal));
        // The child leaves by the signal or by _exit, neither of which runs destructors. So the
        // staged file's destructor cannot do the removal, and the child does not delete the
        // fixture's directory, which the parent still needs.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            LmStagedFile file(_target);
            std::string error;
            if (!file.open(error) || !write(file, "new", error))
                _exit(10);
            raise(signal);
            _exit(11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WTERMSIG means something only when WIFSIGNALED holds, hence the order. The printed
        // status is the raw one: a failed open or write in the child, exit 10, shows as 2560, and
        // a survived signal, exit 11, as 2816.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        expectOldFileAlone(_target);
    }
}

} // namespace
