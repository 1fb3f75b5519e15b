#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace LmApp
{

void printError(const std::string& pMessage)
{
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << "lumarith: " << pMessage << std::endl;
}

bool flushOutput()
{
    // An error of an earlier write stays with the stream; the flush tries what is left and tells why.
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0 && std::cout.good())
        return true;
    const int error = errno;
    printError(std::string("cannot write to standard output: ") +
               (error != 0 ? std::strerror(error) : "a write failed"));
    return false;
}

namespace
{
// A stream of its own on the terminal of stderr; null when stderr is none.
std::FILE* openTerminal()
{
    return streamOf(isatty(2) != 0 ? dup(2) : -1, "w");
}
} // namespace

LmProgressBar::LmProgressBar()
    : _terminal(openTerminal()), _shown(_terminal != nullptr), _drawn(false), _fraction(-1.0), _spin(0),
      _start(std::chrono::steady_clock::now()), _lastDraw()
{
}

LmProgressBar::~LmProgressBar()
{
    clear();
    if (_terminal != nullptr)
        std::fclose(_terminal);
}

void LmProgressBar::update(const std::string& pPhase, double pFraction)
{
    if (!_shown)
        return;
    const bool newPhase = pPhase != _phase;
    _phase = pPhase;
    _fraction = pFraction;
    // Terminal writes are slow; a few redraws a second are enough to look alive.
    if (newPhase || pFraction >= 1.0 ||
        std::chrono::steady_clock::now() - _lastDraw > std::chrono::milliseconds(100))
        draw();
}

void LmProgressBar::tick()
{
    if (_shown && !_phase.empty())
        draw();
}

void LmProgressBar::clear()
{
    if (_shown && _drawn)
    {
        std::fputs("\r\033[K", _terminal);
        std::fflush(_terminal);
        _drawn = false;
    }
}

void LmProgressBar::draw()
{
    const int width = 30;
    std::string bar;
    if (_fraction >= 0.0)
    {
        const int filled = static_cast<int>(_fraction * width + 0.5);
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    else
    {
        static const char* const spinner = "|/-\\";
        bar = std::string(1, spinner[_spin++ % 4]);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    if (_fraction >= 0.0)
        std::fprintf(_terminal, "\r\033[K%-12s %s %3d%% %6.1fs", _phase.c_str(), bar.c_str(),
                     static_cast<int>(_fraction * 100), seconds);
    else
        std::fprintf(_terminal, "\r\033[K%-12s %s %6.1fs", _phase.c_str(), bar.c_str(), seconds);
    std::fflush(_terminal);
    _drawn = true;
    _lastDraw = std::chrono::steady_clock::now();
}

LmLibraryOutput::LmLibraryOutput(int pTargetFd) : _savedStdout(-1)
{
    std::cout.flush();
    std::fflush(stdout);
    _savedStdout = dup(1);
    if (_savedStdout >= 0)
        dup2(pTargetFd, 1);
}

LmLibraryOutput::~LmLibraryOutput()
{
    restore();
}

void LmLibraryOutput::restore()
{
    if (_savedStdout < 0)
        return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(_savedStdout, 1);
    close(_savedStdout);
    _savedStdout = -1;
}

} // namespace LmApp
