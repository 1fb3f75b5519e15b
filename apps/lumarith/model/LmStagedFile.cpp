#include <apps/lumarith/model/LmStagedFile.h>

#include <apps/lumarith/model/LmFileIO.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{

LmStagedFile::LmStagedFile(const std::string& pPath) : _path(pPath), _fd(-1) {}

LmStagedFile::~LmStagedFile()
{
    discard();
}

void LmStagedFile::discard()
{
    if (_fd >= 0)
        close(_fd);
    _fd = -1;
    _cleanup.removeNow();
    _temporary.clear();
}

bool LmStagedFile::open(std::string& pError, uint64_t pBytes)
{
    discard();
    struct stat info;
    if (lstat(_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        pError = _path + ": exists and is not a regular file";
        return false;
    }
    uint64_t available = 0;
    if (pBytes != 0 && freeBytes(directoryOf(_path), available) && available < pBytes)
    {
        pError = _path + ": no space: the file takes " + formatBytes(pBytes) + ", the file system has " +
                 formatBytes(available) + " free";
        return false;
    }
    const std::string::size_type slash = _path.find_last_of('/');
    const std::string name = slash == std::string::npos ? _path : _path.substr(slash + 1);
    std::string temporary = (slash == std::string::npos ? std::string() : _path.substr(0, slash + 1)) + "." +
                            name + ".partial-XXXXXX";
    // The name is registered before the file exists, so that no signal leaves it behind.
    {
        LmSignalCleanup::Block block;
        _fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (_fd >= 0)
            _cleanup.addFile(temporary);
    }
    if (_fd < 0)
    {
        pError = _path + ": cannot create: " + errorText();
        return false;
    }
    _temporary = temporary;
    // mkstemp makes the file private; the final file gets the mode of any new file.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(_fd, 0666 & ~mask) != 0)
    {
        pError = _path + ": cannot create: " + errorText();
        discard();
        return false;
    }
    return true;
}

bool LmStagedFile::write(const void* pData, size_t pSize, std::string& pError)
{
    if (_fd < 0)
    {
        pError = _path + ": cannot write: the file is not open";
        return false;
    }
    if (!writeAll(_fd, pData, pSize))
    {
        pError = _path + ": cannot write: " + errorText();
        discard();
        return false;
    }
    return true;
}

bool LmStagedFile::commit(std::string& pError)
{
    if (_fd < 0)
    {
        pError = _path + ": cannot write: the file is not open";
        return false;
    }
    // A full disk or a failing device can show up only when the data reach the file system.
    const bool flushed = fdatasync(_fd) == 0 || errno == EINVAL;
    const int flushError = errno;
    const int fd = _fd;
    _fd = -1;
    const bool closed = close(fd) == 0;
    if (!flushed || !closed)
    {
        errno = !flushed ? flushError : errno;
        pError = _path + ": cannot write: " + errorText();
        discard();
        return false;
    }
    if (std::rename(_temporary.c_str(), _path.c_str()) != 0)
    {
        pError = _path + ": cannot replace: " + errorText();
        discard();
        return false;
    }
    _cleanup.release();
    _temporary.clear();
    return true;
}

} // namespace LmApp
