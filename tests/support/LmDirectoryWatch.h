#pragma once
// Watches a directory for files renamed into it, so that a test can act on a process at the moment it
// moves its results into place instead of after a guessed delay.

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace LmTest
{

class LmDirectoryWatch
{
public:
    // pDirectory must exist; isWatching() says whether the watch could be set.
    explicit LmDirectoryWatch(const std::string& pDirectory);
    ~LmDirectoryWatch();

    LmDirectoryWatch(const LmDirectoryWatch&) = delete;
    LmDirectoryWatch& operator=(const LmDirectoryWatch&) = delete;

    bool isWatching() const { return _fd >= 0; }
    // Waits until pCount files whose names do not start with a dot have been renamed into the directory
    // since the watch began; false when process pProcess ends first or pTimeoutSeconds pass.
    bool waitForMovedIn(size_t pCount, pid_t pProcess, int pTimeoutSeconds = 120);

private:
    int _fd;
    size_t _movedIn;
};

} // namespace LmTest
