#include <apps/lumarith/model/LmFileIO.h>

#include <apps/lumarith/model/LmConsole.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace LmApp
{

LmAlignedBuffer::LmAlignedBuffer(size_t pSize) : _size(pSize)
{
    const size_t rounded = (pSize + 4095) / 4096 * 4096;
    void* data = std::aligned_alloc(4096, rounded == 0 ? 4096 : rounded);
    if (data == nullptr)
        throw std::bad_alloc();
    _data.reset(static_cast<unsigned char*>(data));
}

void LmAlignedBuffer::Release::operator()(unsigned char* pData) const
{
    std::free(pData);
}

std::FILE* streamOf(int pFd, const char* pMode)
{
    std::FILE* stream = pFd >= 0 ? fdopen(pFd, pMode) : nullptr;
    if (pFd >= 0 && stream == nullptr)
        close(pFd);
    return stream;
}

bool writeAll(int pFd, const void* pData, size_t pSize)
{
    const char* bytes = static_cast<const char*>(pData);
    while (pSize > 0)
    {
        const ssize_t written = write(pFd, bytes, pSize);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        pSize -= static_cast<size_t>(written);
    }
    return true;
}

long long readFull(int pFd, void* pData, size_t pSize)
{
    char* bytes = static_cast<char*>(pData);
    size_t done = 0;
    while (done < pSize)
    {
        const ssize_t count = read(pFd, bytes + done, pSize - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        done += static_cast<size_t>(count);
    }
    return static_cast<long long>(done);
}

std::string errorText()
{
    return std::strerror(errno);
}

long long regularFileSize(const std::string& pPath)
{
    struct stat info;
    if (stat(pPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<long long>(info.st_size);
}

bool pathExists(const std::string& pPath)
{
    struct stat info;
    return lstat(pPath.c_str(), &info) == 0;
}

bool freeBytes(const std::string& pPath, uint64_t& pFree)
{
    struct statvfs info;
    if (statvfs(pPath.c_str(), &info) != 0)
        return false;
    pFree = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

bool isSameFile(const std::string& pFirst, const std::string& pSecond)
{
    struct stat first, second;
    if (stat(pFirst.c_str(), &first) == 0 && stat(pSecond.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code ignored;
    const std::filesystem::path a = std::filesystem::weakly_canonical(pFirst, ignored);
    const std::filesystem::path b = std::filesystem::weakly_canonical(pSecond, ignored);
    return !a.empty() && a == b;
}

std::string directoryOf(const std::string& pPath)
{
    const std::string::size_type slash = pPath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : pPath.substr(0, slash);
}

std::string formatBytes(uint64_t pBytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (pBytes < 1024)
        return std::to_string(pBytes) + " B";
    double value = static_cast<double>(pBytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4)
    {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace LmApp
