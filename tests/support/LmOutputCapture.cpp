#include <tests/support/LmOutputCapture.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace LmTest
{

namespace
{
void flushAll()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}
} // namespace

LmOutputCapture::LmOutputCapture()
{
    flushAll();
    start(_out, 1);
    start(_err, 2);
    _running = true;
}

LmOutputCapture::~LmOutputCapture()
{
    stop();
}

void LmOutputCapture::start(Channel& pChannel, int pFd)
{
    char path[] = "/tmp/lm-capture-XXXXXX";
    pChannel.fd = pFd;
    pChannel.file = mkstemp(path);
    if (pChannel.file < 0)
    {
        std::perror("LmOutputCapture: mkstemp");
        std::abort();
    }
    unlink(path);
    pChannel.saved = dup(pFd);
    dup2(pChannel.file, pFd);
}

void LmOutputCapture::finish(Channel& pChannel)
{
    dup2(pChannel.saved, pChannel.fd);
    close(pChannel.saved);
    off_t size = lseek(pChannel.file, 0, SEEK_END);
    pChannel.text.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0 && pread(pChannel.file, &pChannel.text[0], static_cast<size_t>(size), 0) != size)
    {
        pChannel.text.clear();
    }
    close(pChannel.file);
}

void LmOutputCapture::stop()
{
    if (!_running)
    {
        return;
    }
    flushAll();
    finish(_out);
    finish(_err);
    _running = false;
}

const std::string& LmOutputCapture::out()
{
    stop();
    return _out.text;
}

const std::string& LmOutputCapture::err()
{
    stop();
    return _err.text;
}

} // namespace LmTest
