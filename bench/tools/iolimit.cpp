// The I/O limit of a conversion: reads a file once and writes a given number of bytes to another with
// plain sequential writes through one 4096-byte-aligned buffer, and prints the seconds each took.
// Usage: iolimit INPUT OUTPUT BYTES   (OUTPUT is removed afterwards)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{

const size_t cBufferBytes = size_t(4) << 20;

double seconds(std::chrono::steady_clock::time_point pStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - pStart).count();
}

int fail(const char* pWhat, const char* pPath)
{
    std::fprintf(stderr, "iolimit: %s: %s: %s\n", pPath, pWhat, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: iolimit INPUT OUTPUT BYTES\n");
        return 2;
    }
    const unsigned long long total = std::strtoull(argv[3], nullptr, 10);
    unsigned char* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, cBufferBytes));
    if (buffer == nullptr)
        return fail("cannot allocate", "buffer");
    std::memset(buffer, 0x5a, cBufferBytes);

    auto start = std::chrono::steady_clock::now();
    const int in = open(argv[1], O_RDONLY);
    if (in < 0)
        return fail("cannot open", argv[1]);
    for (ssize_t count; (count = read(in, buffer, cBufferBytes)) != 0;)
        if (count < 0)
            return fail("cannot read", argv[1]);
    close(in);
    const double readSeconds = seconds(start);

    start = std::chrono::steady_clock::now();
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        return fail("cannot create", argv[2]);
    for (unsigned long long done = 0; done < total;)
    {
        const size_t chunk = total - done < cBufferBytes ? static_cast<size_t>(total - done) : cBufferBytes;
        const ssize_t written = write(out, buffer, chunk);
        if (written <= 0)
            return fail("cannot write", argv[2]);
        done += static_cast<unsigned long long>(written);
    }
    if (close(out) != 0)
        return fail("cannot write", argv[2]);
    const double writeSeconds = seconds(start);
    unlink(argv[2]);
    std::free(buffer);

    std::printf("%.6f %.6f %.6f\n", readSeconds, writeSeconds, readSeconds + writeSeconds);
    return 0;
}
