#pragma once
// Console conventions of the command: one-line error messages on stderr, a progress bar on stderr when
// it is a terminal, and the library's own stdout lines routed to a log file or kept on stdout.

#include <chrono>
#include <cstdio>
#include <string>

namespace LmApp
{

// Prints "lumarith: <pMessage>" and a line end on stderr.
void printError(const std::string& pMessage);

// Flushes what the command printed on stdout: false, with a message, when any of it could not be written (a
// full disk, a closed descriptor), so that a lost result is no success.
bool flushOutput();

// A one-line bar redrawn in place on stderr; silent when stderr is not a terminal. It keeps the terminal of
// its start when stderr is sent elsewhere meanwhile (the library's lines while voxelize runs).
class LmProgressBar
{
public:
    LmProgressBar();
    ~LmProgressBar();

    LmProgressBar(const LmProgressBar&) = delete;
    LmProgressBar& operator=(const LmProgressBar&) = delete;

    bool isShown() const { return _shown; }
    // pFraction in [0, 1], or negative when the work of this phase cannot be measured (a spinner then).
    void update(const std::string& pPhase, double pFraction);
    // Redraws the last state, so the elapsed time and the spinner move while nothing else does.
    void tick();
    // Erases the bar.
    void clear();

private:
    void draw();

    std::FILE* _terminal; // null when not shown
    bool _shown;
    bool _drawn;
    std::string _phase;
    double _fraction;
    unsigned int _spin;
    std::chrono::steady_clock::time_point _start;
    std::chrono::steady_clock::time_point _lastDraw;
};

// While alive, whatever reaches file descriptor 1 goes to pTargetFd instead.
class LmLibraryOutput
{
public:
    explicit LmLibraryOutput(int pTargetFd);
    ~LmLibraryOutput();

    LmLibraryOutput(const LmLibraryOutput&) = delete;
    LmLibraryOutput& operator=(const LmLibraryOutput&) = delete;

    // Puts fd 1 back; called by the destructor.
    void restore();

private:
    int _savedStdout;
};

} // namespace LmApp
