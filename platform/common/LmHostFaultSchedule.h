#pragma once
// Failures scheduled for the n-th next call of named functions, shared by the host stand-ins
// so that tests can drive the error paths of their callers. Safe to use from several threads.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace LmCudaHost
{

class LmHostFaultSchedule
{
public:
    // The pNth next call of pFunction (1: the very next) fails with pCode; pNth 0 is ignored.
    void schedule(const std::string& pFunction, unsigned int pNth, int pCode);
    void clear();

    // Counts one call of pFunction; true with *pCode set when a scheduled failure is due now.
    bool isFailureDue(const char* pFunction, int* pCode);

private:
    struct Countdown
    {
        unsigned int remaining;
        int code;
    };

    std::mutex _mutex;
    // Number of countdowns, read without the lock so that calls pay nothing while none is scheduled.
    std::atomic<size_t> _pending{0};
    std::map<std::string, std::vector<Countdown>> _countdowns;
};

} // namespace LmCudaHost
