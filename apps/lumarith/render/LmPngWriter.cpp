#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/render/LmPngWriter.h>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{
namespace
{

// libpng reports errors through a callback that must not return; it jumps back into writeImage with the
// text kept here.
struct ErrorState
{
    std::jmp_buf jump;
    char message[256];
};

void onPngError(png_structp pPng, png_const_charp pMessage)
{
    ErrorState* state = static_cast<ErrorState*>(png_get_error_ptr(pPng));
    std::snprintf(state->message, sizeof state->message, "%s", pMessage);
    std::longjmp(state->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Only plain data live across the jump, so no destructor is skipped.
bool writeImage(FILE* pFile, const png_bytep* pRows, unsigned int pWidth, unsigned int pHeight,
                ErrorState& pState)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pState, onPngError, onPngWarning);
    if (png == nullptr)
    {
        std::snprintf(pState.message, sizeof pState.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(pState.jump) != 0)
    {
        if (info == nullptr)
            std::snprintf(pState.message, sizeof pState.message, "out of memory");
        png_destroy_write_struct(&png, info == nullptr ? nullptr : &info);
        return false;
    }
    png_init_io(png, pFile);
    png_set_IHDR(png, info, pWidth, pHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(pRows));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

LmPngWriter::LmPngWriter(const std::string& pPath) : _path(pPath), _fd(-1) {}

LmPngWriter::~LmPngWriter()
{
    discard();
}

void LmPngWriter::discard()
{
    if (_fd >= 0)
        close(_fd);
    _fd = -1;
    if (!_temporary.empty())
        unlink(_temporary.c_str());
    _temporary.clear();
}

bool LmPngWriter::open(std::string& pError)
{
    struct stat target;
    if (stat(_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    {
        pError = _path + ": cannot create: Is a directory";
        return false;
    }
    std::string pattern = _path + ".tmp-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0)
    {
        pError = _path + ": cannot create: " + errorText();
        return false;
    }
    // mkstemp makes the file private to its owner; an image is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    _fd = fd;
    _temporary = pattern;
    return true;
}

bool LmPngWriter::write(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight,
                        std::string& pError)
{
    if (_fd < 0)
    {
        pError = _path + ": the image file is not open";
        return false;
    }
    FILE* file = fdopen(_fd, "wb");
    if (file == nullptr)
    {
        pError = _path + ": cannot write: " + errorText();
        discard();
        return false;
    }
    _fd = -1; // the stream owns it now
    std::vector<png_bytep> rows(pHeight);
    for (unsigned int y = 0; y < pHeight; ++y)
        rows[y] = const_cast<png_bytep>(pPixels + size_t(y) * pWidth * 4);
    ErrorState state;
    state.message[0] = '\0';
    errno = 0;
    bool written = writeImage(file, rows.data(), pWidth, pHeight, state);
    // A full disk shows up in the flush or the close as often as in the writes.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed)
    {
        const int cause = savedErrno != 0 ? savedErrno : errno;
        pError = _path + ": cannot write: " +
                 (cause != 0 ? std::string(std::strerror(cause))
                             : std::string(state.message[0] != '\0' ? state.message : "write error"));
        discard();
        return false;
    }
    if (std::rename(_temporary.c_str(), _path.c_str()) != 0)
    {
        pError = _path + ": cannot replace: " + errorText();
        discard();
        return false;
    }
    _temporary.clear();
    return true;
}

} // namespace LmApp
