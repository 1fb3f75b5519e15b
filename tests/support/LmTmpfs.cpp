#include <tests/support/LmTmpfs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace LmTest
{

LmTmpfs::LmTmpfs(size_t pBytes, size_t pInodes)
{
    if (geteuid() != 0)
    {
        _reason = "mounting a tmpfs needs root";
        return;
    }
    std::string options = "size=" + std::to_string(pBytes) + ",mode=0755";
    if (pInodes != 0)
    {
        options += ",nr_inodes=" + std::to_string(pInodes);
    }
    if (mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    {
        _reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    _mounted = true;
}

LmTmpfs::~LmTmpfs()
{
    if (_mounted)
    {
        umount2(path().c_str(), MNT_DETACH);
    }
}

bool LmTmpfs::fill(const std::string& pName) const
{
    const int fd = open(file(pName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
    {
        return false;
    }
    const char block[4096] = {};
    ssize_t written = 0;
    while ((written = write(fd, block, sizeof block)) > 0)
    {
    }
    // Whatever fits of a smaller piece, down to the last byte.
    while (written != 0 && write(fd, block, 1) == 1)
    {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

} // namespace LmTest
