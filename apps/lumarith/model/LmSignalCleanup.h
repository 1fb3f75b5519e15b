#pragma once
// Removal of what a run has created but not finished when the run ends early: on a signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU), and when a library
// check ends the process with exit(). Every subcommand registers its temporary files and directories here;
// the handler only calls unlink and rmdir on names prepared beforehand.

#include <string>

#include <csignal>

namespace LmApp
{

class LmSignalCleanup
{
public:
    // Installs the handlers on first use; they stay installed while any cleanup list lives.
    LmSignalCleanup();
    // Removes what is still registered, as removeNow() does.
    ~LmSignalCleanup();

    LmSignalCleanup(const LmSignalCleanup&) = delete;
    LmSignalCleanup& operator=(const LmSignalCleanup&) = delete;

    // Paths are removed in the reverse order of registration: files first, then the directories that hold
    // them, innermost first. False when the list is full (the path is then not watched).
    bool addFile(const std::string& pPath);
    bool addDirectory(const std::string& pPath);
    // Removes every registered path now and forgets them.
    void removeNow();
    // Forgets every registered path without removing it: the run has finished with them.
    void release();

    // Holds back the cleanup signals while a run changes what is registered or moves files into place; a
    // signal that came meanwhile is delivered when the block ends, unless discardPending() took it.
    class Block
    {
    public:
        Block();
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        static bool pending();
        static void discardPending();

    private:
        sigset_t _previous;
    };

private:
    bool add(const std::string& pPath, bool pDirectory);

    static const int cCapacity = 64;
    struct Entry
    {
        char* path;
        bool directory;
    };
    Entry _entries[cCapacity];
    volatile int _count;
    LmSignalCleanup* _next;
    LmSignalCleanup* _previousList;

    friend struct LmSignalCleanupRegistry;
};

} // namespace LmApp
