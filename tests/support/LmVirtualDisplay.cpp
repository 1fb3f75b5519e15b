#include <tests/support/LmVirtualDisplay.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LmTest
{
namespace
{

// Xvfb writes its display number once it accepts connections; a busy machine may take a while.
const int cStartMilliseconds = 20000;

} // namespace

std::string findProgram(const std::string& pProgram)
{
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (std::string::size_type start = 0; start <= directories.size();)
    {
        std::string::size_type end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string candidate = directories.substr(start, end - start) + "/" + pProgram;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

bool requiredByCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

LmVirtualDisplay& LmVirtualDisplay::get()
{
    static LmVirtualDisplay display;
    return display;
}

LmVirtualDisplay::LmVirtualDisplay()
{
    start();
}

void LmVirtualDisplay::start()
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
    {
        _failure = "Xvfb is not installed (package xvfb, scripts/install-deps)";
        return;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
    {
        _failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Xvfb ends with the test program, however the program ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The write end stays open across exec for -displayfd.
        fcntl(ready[1], F_SETFD, 0);
        const std::string fd = std::to_string(ready[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
              "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0)
    {
        close(ready[0]);
        _failure = std::string("cannot start Xvfb: ") + std::strerror(errno);
        return;
    }
    _pid = pid;
    std::string number;
    pollfd wait = {ready[0], POLLIN, 0};
    for (;;)
    {
        const int polled = poll(&wait, 1, cStartMilliseconds);
        if (polled <= 0)
            break;
        char text[32];
        const ssize_t count = read(ready[0], text, sizeof text);
        if (count <= 0)
            break;
        number.append(text, static_cast<size_t>(count));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(ready[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    {
        _failure = "Xvfb did not start within " + std::to_string(cStartMilliseconds / 1000) + " seconds";
        return;
    }
    _name = ":" + number;
    _available = true;
}

LmVirtualDisplay::~LmVirtualDisplay()
{
    if (_pid <= 0)
        return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
}

} // namespace LmTest
