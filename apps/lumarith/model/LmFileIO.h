#pragma once
// Large sequential file I/O through page-aligned buffers, and small file-system queries with messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace LmApp
{

// A buffer aligned on 4096 bytes: the kernel copies to and from page-aligned memory much faster.
class LmAlignedBuffer
{
public:
    explicit LmAlignedBuffer(size_t pSize);

    unsigned char* data() { return _data.get(); }
    size_t size() const { return _size; }

private:
    struct Release
    {
        void operator()(unsigned char* pData) const;
    };
    std::unique_ptr<unsigned char, Release> _data;
    size_t _size;
};

// Writes all pSize bytes; false with errno set on failure.
bool writeAll(int pFd, const void* pData, size_t pSize);
// Reads up to pSize bytes, fewer only at the end of the file; -1 with errno set on failure.
long long readFull(int pFd, void* pData, size_t pSize);

// A stdio stream on pFd in pMode, which then owns pFd; null when pFd is -1, or, closing pFd, when no stream
// can be made.
std::FILE* streamOf(int pFd, const char* pMode);

// Text of errno for messages.
std::string errorText();
// Size of a regular file, or -1 when pPath is absent or not a regular file.
long long regularFileSize(const std::string& pPath);
bool pathExists(const std::string& pPath);
// Bytes free for an unprivileged writer on the file system that holds pPath (a file or directory that
// exists); false with errno set when it cannot be asked.
bool freeBytes(const std::string& pPath, uint64_t& pFree);
// Whether two paths name the same file: the same file when both exist, else the same path once the
// directories that exist are resolved.
bool isSameFile(const std::string& pFirst, const std::string& pSecond);
// Directory part of a path: "." for a bare file name.
std::string directoryOf(const std::string& pPath);

// Human-readable byte count: "512 B", "1.5 MiB".
std::string formatBytes(uint64_t pBytes);

} // namespace LmApp
