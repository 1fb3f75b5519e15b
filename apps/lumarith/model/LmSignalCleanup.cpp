#include <apps/lumarith/model/LmSignalCleanup.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace LmApp
{

// Every signal that ends a process by default and that a user, a pipe or a limit sends a run: Ctrl-C and
// Ctrl-\, a kill, a closed terminal, a reader of stdout gone, timers and CPU limits, the user signals.
const int cCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};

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

// Blocks held by any thread of the process; a signal that reaches a thread outside every block while one is
// held is kept here and raised again when the last block ends.
std::atomic<int> sBlocks(0);
std::atomic<int> sDeferredSignal(0);
// What each cleanup signal did before the handler came: a signal the process was started with ignored
// (nohup, a background job) stays ignored, and the old action comes back with the last list.
struct sigaction sPreviousActions[sizeof cCleanupSignals / sizeof cCleanupSignals[0]];
bool sInstalled[sizeof cCleanupSignals / sizeof cCleanupSignals[0]] = {};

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
    if (sBlocks.load() > 0)
    {
        sDeferredSignal.store(pSignal);
        return;
    }
    LmSignalCleanupRegistry::removeEverything();
    std::signal(pSignal, SIG_DFL);
    std::raise(pSignal);
}

void installHandlers()
{
    for (size_t i = 0; i < sizeof cCleanupSignals / sizeof cCleanupSignals[0]; ++i)
    {
        sigaction(cCleanupSignals[i], nullptr, &sPreviousActions[i]);
        sInstalled[i] = sPreviousActions[i].sa_handler != SIG_IGN;
        if (!sInstalled[i])
            continue;
        struct sigaction action = {};
        action.sa_handler = onCleanupSignal;
        sigemptyset(&action.sa_mask);
        // As std::signal installs handlers: calls that a deferred signal interrupts in another thread resume.
        action.sa_flags = SA_RESTART;
        sigaction(cCleanupSignals[i], &action, nullptr);
    }
}

void restoreHandlers()
{
    for (size_t i = 0; i < sizeof cCleanupSignals / sizeof cCleanupSignals[0]; ++i)
        if (sInstalled[i])
            sigaction(cCleanupSignals[i], &sPreviousActions[i], nullptr);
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
        installHandlers();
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
        restoreHandlers();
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
    pthread_sigmask(SIG_BLOCK, &blocked, &_previous);
    ++sBlocks;
}

LmSignalCleanup::Block::~Block()
{
    // The last block to end delivers what reached another thread meanwhile.
    if (--sBlocks == 0)
    {
        const int deferred = sDeferredSignal.exchange(0);
        if (deferred != 0)
            raise(deferred);
    }
    pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
}

bool LmSignalCleanup::Block::pending()
{
    if (sDeferredSignal.load() != 0)
        return true;
    sigset_t pending;
    sigpending(&pending);
    for (int signal : cCleanupSignals)
        if (sigismember(&pending, signal))
            return true;
    return false;
}

void LmSignalCleanup::Block::discardPending()
{
    sDeferredSignal.store(0);
    const sigset_t signals = cleanupSignals();
    const timespec noWait = {0, 0};
    while (sigtimedwait(&signals, nullptr, &noWait) > 0)
    {
    }
}

} // namespace LmApp
