#pragma once
// Writes an RGBA8 image as a PNG file that appears whole or not at all: the data go to a temporary file
// beside the target, which is renamed over it once complete.

#include <cstdint>
#include <string>

namespace LmApp
{

class LmPngWriter
{
public:
    explicit LmPngWriter(const std::string& pPath);
    // Removes the temporary file unless the image was committed.
    ~LmPngWriter();

    LmPngWriter(const LmPngWriter&) = delete;
    LmPngWriter& operator=(const LmPngWriter&) = delete;

    // Creates the temporary file, so that an unwritable target is found before any work is done.
    bool open(std::string& pError);
    // pPixels holds pHeight rows of pWidth RGBA pixels, row 0 at the top of the image. Writes, flushes and
    // renames the temporary file over the target.
    bool write(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight, std::string& pError);

    // The temporary file's name while one exists, for removal from a signal handler.
    const char* temporaryPath() const { return _temporary.empty() ? nullptr : _temporary.c_str(); }

private:
    void discard();

    std::string _path;
    std::string _temporary;
    int _fd;
};

} // namespace LmApp
