#include <LmHostFaultSchedule.h>

namespace LmCudaHost
{

void LmHostFaultSchedule::schedule(const std::string& pFunction, unsigned int pNth, int pCode)
{
    if (pNth == 0)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _countdowns[pFunction].push_back(Countdown{pNth, pCode});
    ++_pending;
}

void LmHostFaultSchedule::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _countdowns.clear();
    _pending = 0;
}

bool LmHostFaultSchedule::isFailureDue(const char* pFunction, int* pCode)
{
    if (_pending == 0)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _countdowns.find(pFunction);
    if (found == _countdowns.end())
    {
        return false;
    }
    // Every countdown of the function advances with each call; the first one that runs out fires.
    // Another one due on the same call waits for the next call, since one call fails only once.
    bool due = false;
    std::vector<Countdown>& countdowns = found->second;
    for (auto it = countdowns.begin(); it != countdowns.end();)
    {
        if (it->remaining > 1)
        {
            --it->remaining;
            ++it;
        }
        else if (!due)
        {
            due = true;
            *pCode = it->code;
            it = countdowns.erase(it);
            --_pending;
        }
        else
        {
            ++it;
        }
    }
    if (countdowns.empty())
    {
        _countdowns.erase(found);
    }
    return due;
}

} // namespace LmCudaHost
