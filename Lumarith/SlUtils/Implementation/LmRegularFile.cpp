#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SlUtils
{

namespace
{
FILE* refuse(std::string* pError, const std::string& pReason)
{
    if (pError != nullptr)
    {
        *pError = pReason;
    }
    return nullptr;
}
} // namespace

FILE* LmRegularFile::open(const std::string& pPath, std::string* pError)
{
    const int fd = ::open(pPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return refuse(pError, std::strerror(errno));
    }
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    if (!known || !S_ISREG(status.st_mode))
    {
        const std::string reason = known ? "not a regular file" : std::strerror(errno);
        ::close(fd);
        return refuse(pError, reason);
    }
    // Reads of a regular file never wait; the flag only mattered for the open.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
    {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return refuse(pError, reason);
    }
    return file;
}

bool LmRegularFile::read(const std::string& pPath, std::string& pContent, std::string* pError)
{
    pContent.clear();
    FILE* file = open(pPath, pError);
    if (file == nullptr)
    {
        return false;
    }
    char buffer[65536];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    {
        pContent.append(buffer, count);
    }
    const bool failed = std::ferror(file) != 0;
    const std::string reason = failed ? std::strerror(errno) : std::string();
    std::fclose(file);
    if (failed)
    {
        pContent.clear();
        refuse(pError, reason);
    }
    return !failed;
}

} // namespace SlUtils
