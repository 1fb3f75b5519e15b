#include <apps/lumarith/model/LmSignalCleanup.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace LmApp
{

const int cCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct LmSignalCleanupRegistry
{
    // The live lists, newest first; changed only with the cleanup signals blocked.
    static LmSignalCleanup* volatile sHead;

    static void removeAll(LmSignalCleanup& pList)
    {
        for (int i = pList._count - 1; i >= 0; --i)
        {
            const LmSignalCleanup::Entry& entry = pList._entries[i];
            if (entry.directory)
                rmdir(entry.path);
            else
                unlink(entry.path);
        }
    }

    static void removeEverything()
    {
        for (LmSignalCleanup* list = sHead; list != nullptr; list = list->_next)
            removeAll(*list);
    }
};

LmSignalCleanup* volatile LmSignalCleanupRegistry::sHead = nullptr;

namespace
{

sigset_t cleanupSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : cCleanupSignals)
        sigaddset(&signals, signal);
    return signals;
}

// Only async-signal-safe calls: unlink and rmdir of names prepared before.
extern "C" void onCleanupSignal(int pSignal)
{
    LmSignalCleanupRegistry::removeEverything();
    std::signal(pSignal, SIG_DFL);
    std::raise(pSignal);
}

// A library check that ends the process calls exit(); what the run left half done goes with it.
extern "C" void onCleanupExit()
{
    LmSignalCleanupRegistry::removeEverything();
}

} // namespace

LmSignalCleanup::LmSignalCleanup() : _count(0), _next(nullptr), _previousList(nullptr)
{
    static const bool registered = std::atexit(onCleanupExit) == 0;
    (void)registered;
    Block block;
    if (LmSignalCleanupRegistry::sHead == nullptr)
        for (int signal : cCleanupSignals)
            std::signal(signal, onCleanupSignal);
    _next = LmSignalCleanupRegistry::sHead;
    if (_next != nullptr)
        _next->_previousList = this;
    LmSignalCleanupRegistry::sHead = this;
}

LmSignalCleanup::~LmSignalCleanup()
{
    removeNow();
    Block block;
    if (_previousList != nullptr)
        _previousList->_next = _next;
    else
        LmSignalCleanupRegistry::sHead = _next;
    if (_next != nullptr)
        _next->_previousList = _previousList;
    if (LmSignalCleanupRegistry::sHead == nullptr)
        for (int signal : cCleanupSignals)
            std::signal(signal, SIG_DFL);
}

bool LmSignalCleanup::add(const std::string& pPath, bool pDirectory)
{
    if (_count == cCapacity)
        return false;
    char* copy = strdup(pPath.c_str());
    if (copy == nullptr)
        return false;
    Block block;
    _entries[_count] = {copy, pDirectory};
    _count = _count + 1;
    return true;
}

bool LmSignalCleanup::addFile(const std::string& pPath)
{
    return add(pPath, false);
}

bool LmSignalCleanup::addDirectory(const std::string& pPath)
{
    return add(pPath, true);
}

void LmSignalCleanup::removeNow()
{
    Block block;
    LmSignalCleanupRegistry::removeAll(*this);
    release();
}

void LmSignalCleanup::release()
{
    Block block;
    const int count = _count;
    _count = 0;
    for (int i = 0; i < count; ++i)
        std::free(_entries[i].path);
}

LmSignalCleanup::Block::Block()
{
    const sigset_t blocked = cleanupSignals();
    sigprocmask(SIG_BLOCK, &blocked, &_previous);
}

LmSignalCleanup::Block::~Block()
{
    sigprocmask(SIG_SETMASK, &_previous, nullptr);
}

bool LmSignalCleanup::Block::pending()
{
    sigset_t pending;
    sigpending(&pending);
    for (int signal : cCleanupSignals)
        if (sigismember(&pending, signal))
            return true;
    return false;
}

void LmSignalCleanup::Block::discardPending()
{
    const sigset_t signals = cleanupSignals();
    const timespec noWait = {0, 0};
    while (sigtimedwait(&signals, nullptr, &noWait) > 0)
    {
    }
}

} // namespace LmApp
