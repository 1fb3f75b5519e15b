#pragma once
// A file that appears whole or not at all: written under a hidden temporary name in the directory of its
// final path, with the permissions an ordinary new file gets from the umask, its data flushed to the file
// system and every write, flush and close checked, then renamed over the final path. A failure, a signal or
// a destructor before commit() removes the temporary file and leaves what was there before. Failures are
// returned as a message that names the final path.

#include <apps/lumarith/model/LmSignalCleanup.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace LmApp
{

class LmStagedFile
{
public:
    explicit LmStagedFile(const std::string& pPath);
    ~LmStagedFile();

    LmStagedFile(const LmStagedFile&) = delete;
    LmStagedFile& operator=(const LmStagedFile&) = delete;

    // Refuses a final path that exists and is not a regular file (a directory, a named pipe, a device, a
    // symbolic link) and, when pBytes is not 0, a file system without room for pBytes; then creates the
    // temporary file, so that an unwritable target is found before any work is done.
    bool open(std::string& pError, uint64_t pBytes = 0);
    bool write(const void* pData, size_t pSize, std::string& pError);
    // Flushes and closes the temporary file and renames it over the final path.
    bool commit(std::string& pError);
    // Removes the temporary file; the final path keeps what it had.
    void discard();

    bool isOpen() const { return _fd >= 0; }
    const std::string& path() const { return _path; }

private:
    std::string _path;
    std::string _temporary;
    int _fd;
    LmSignalCleanup _cleanup;
};

} // namespace LmApp
