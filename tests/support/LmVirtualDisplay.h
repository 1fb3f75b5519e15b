#pragma once
// A virtual X display of the test program's own (Xvfb), for the tests that open real windows and drive
// them with xdotool: started on first use on a display number that Xvfb finds free, ready when Xvfb says
// so, and stopped when the program ends (or dies: Xvfb goes with its parent).

#include <string>

namespace LmTest
{

class LmVirtualDisplay
{
public:
    // Starts the display on first use.
    static LmVirtualDisplay& get();

    bool isAvailable() const { return _available; }
    // Why there is no display; empty when it is available.
    const std::string& failure() const { return _failure; }
    // The display's name, ":N", for DISPLAY.
    const std::string& name() const { return _name; }

    LmVirtualDisplay(const LmVirtualDisplay&) = delete;
    LmVirtualDisplay& operator=(const LmVirtualDisplay&) = delete;

private:
    LmVirtualDisplay();
    ~LmVirtualDisplay();
    void start();

    bool _available = false;
    std::string _failure;
    std::string _name;
    int _pid = -1;
};

// The path of pProgram in PATH, or empty.
std::string findProgram(const std::string& pProgram);

// Whether tests must run rather than skip what the machine lacks (CI=true).
bool requiredByCI();

} // namespace LmTest

// Sets DISPLAY to the virtual display, or skips the test (fails it under CI=true) when Xvfb or xdotool is
// missing or the display does not start.
#define LM_REQUIRE_VIRTUAL_DISPLAY()                                                                         \
    do                                                                                                       \
    {                                                                                                        \
        std::string lmMissing;                                                                               \
        if (::LmTest::findProgram("xdotool").empty())                                                        \
            lmMissing = "xdotool is not installed (scripts/install-deps)";                                   \
        else if (!::LmTest::LmVirtualDisplay::get().isAvailable())                                           \
            lmMissing = ::LmTest::LmVirtualDisplay::get().failure();                                         \
        if (!lmMissing.empty())                                                                              \
        {                                                                                                    \
            if (::LmTest::requiredByCI())                                                                    \
                FAIL() << "no virtual X display (CI=true requires one): " << lmMissing;                      \
            GTEST_SKIP() << "no virtual X display: " << lmMissing;                                           \
        }                                                                                                    \
        setenv("DISPLAY", ::LmTest::LmVirtualDisplay::get().name().c_str(), 1);                              \
    } while (false)
