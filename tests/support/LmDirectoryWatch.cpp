#include <tests/support/LmDirectoryWatch.h>

#include <chrono>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LmTest
{

LmDirectoryWatch::LmDirectoryWatch(const std::string& pDirectory)
    : _fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), _movedIn(0)
{
    if (_fd >= 0 && inotify_add_watch(_fd, pDirectory.c_str(), IN_MOVED_TO) < 0)
    {
        close(_fd);
        _fd = -1;
    }
}

LmDirectoryWatch::~LmDirectoryWatch()
{
    if (_fd >= 0)
        close(_fd);
}

bool LmDirectoryWatch::waitForMovedIn(size_t pCount, pid_t pProcess, int pTimeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(pTimeoutSeconds);
    alignas(inotify_event) char events[4096];
    while (_fd >= 0 && _movedIn < pCount && std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready = {_fd, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0)
        {
            const ssize_t length = read(_fd, events, sizeof events);
            for (ssize_t at = 0; at < length;)
            {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && event->name[0] != '.')
                    ++_movedIn;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            continue;
        }
        // Still running? Asked without reaping it, so that the caller can wait for its status.
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pProcess), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return false;
    }
    return _movedIn >= pCount;
}

} // namespace LmTest
