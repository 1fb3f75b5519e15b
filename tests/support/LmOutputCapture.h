#pragma once
// Captures what the code under test writes to file descriptors 1 and 2, including
// printf, iostreams and direct writes, so tests can compare console texts exactly.

#include <string>

namespace LmTest
{

class LmOutputCapture
{
public:
    LmOutputCapture();
    ~LmOutputCapture();

    LmOutputCapture(const LmOutputCapture&) = delete;
    LmOutputCapture& operator=(const LmOutputCapture&) = delete;

    // Stops capturing (if still running) and returns what reached each stream.
    void stop();
    const std::string& out();
    const std::string& err();

private:
    struct Channel
    {
        int fd = -1;
        int saved = -1;
        int file = -1;
        std::string text;
    };

    void start(Channel& pChannel, int pFd);
    void finish(Channel& pChannel);

    Channel _out;
    Channel _err;
    bool _running = false;
};

} // namespace LmTest
