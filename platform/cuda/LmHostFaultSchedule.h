#pragma once
// Failures scheduled for the n-th next call of named functions, shared by the host stand-ins
// so that tests can drive the error paths of their callers.

#include <LmCudaHostExport.h>

#include <map>
#include <string>
#include <vector>

namespace LmCudaHost
{

class LMCUDAHOST_EXPORT LmHostFaultSchedule
{
public:
    // The pNth next call of pFunction (1: the very next) fails with pCode; pNth 0 is ignored.
    void schedule(const std::string& pFunction, unsigned int pNth, int pCode);
    void clear();

    // Counts one call of pFunction; true with *pCode set when a scheduled failure is due now.
    bool isFailureDue(const std::string& pFunction, int* pCode);

private:
    struct Countdown
    {
        unsigned int remaining;
        int code;
    };

    std::map<std::string, std::vector<Countdown>> _countdowns;
};

} // namespace LmCudaHost
