#pragma once
// Console conventions of the command: one-line error messages on stderr, a progress bar on stderr when
// it is a terminal, and the library's own stdout lines routed to a log file or kept on stdout.

#include <chrono>
#include <string>
#include <thread>

namespace LmApp
{

// Prints "lumarith: <pMessage>" and a line end on stderr.
void printError(const std::string& pMessage);

// A one-line bar redrawn in place on stderr; silent when stderr is not a terminal.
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

    bool _shown;
    bool _drawn;
    std::string _phase;
    double _fraction;
    unsigned int _spin;
    std::chrono::steady_clock::time_point _start;
    std::chrono::steady_clock::time_point _lastDraw;
};

// Receives the library's stdout lines while an LmLibraryOutput is active.
class LmLineObserver
{
public:
    virtual ~LmLineObserver() {}
    virtual void line(const std::string& pLine) = 0;
    // Called about five times a second while no line arrives.
    virtual void idle() {}
};

// While alive, whatever reaches file descriptor 1 goes to pTargetFd instead. With an observer the text
// flows through a pipe and a pump thread that copies it to the target and hands over each line.
class LmLibraryOutput
{
public:
    LmLibraryOutput(int pTargetFd, LmLineObserver* pObserver = nullptr);
    ~LmLibraryOutput();

    LmLibraryOutput(const LmLibraryOutput&) = delete;
    LmLibraryOutput& operator=(const LmLibraryOutput&) = delete;

    // Puts fd 1 back; called by the destructor.
    void restore();
    // The original stdout, for text that must bypass the redirection.
    int savedStdout() const { return _savedStdout; }

private:
    void pump(int pReadFd);

    int _targetFd;
    int _savedStdout;
    LmLineObserver* _observer;
    std::thread _pump;
    bool _active;
};

} // namespace LmApp
