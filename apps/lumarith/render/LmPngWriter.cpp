#include <apps/lumarith/render/LmPngWriter.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace LmApp
{
namespace
{

// libpng reports errors through a callback that must not return; it jumps back into encodeRows with the
// text kept here.
struct EncodeState
{
    std::jmp_buf jump;
    char message[256];
    std::vector<uint8_t>* output;
};

void onPngError(png_structp pPng, png_const_charp pMessage)
{
    EncodeState* state = static_cast<EncodeState*>(png_get_error_ptr(pPng));
    std::snprintf(state->message, sizeof state->message, "%s", pMessage);
    std::longjmp(state->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp pPng, png_bytep pData, png_size_t pSize)
{
    EncodeState* state = static_cast<EncodeState*>(png_get_io_ptr(pPng));
    state->output->insert(state->output->end(), pData, pData + pSize);
}

void onPngFlush(png_structp) {}

// Only plain data live across the jump, so no destructor is skipped.
bool encodeRows(const png_bytep* pRows, unsigned int pWidth, unsigned int pHeight, EncodeState& pState)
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
    png_set_write_fn(png, &pState, onPngWrite, onPngFlush);
    png_set_IHDR(png, info, pWidth, pHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(pRows));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

LmPngWriter::LmPngWriter(const std::string& pPath) : _file(pPath) {}

bool LmPngWriter::open(std::string& pError)
{
    return _file.open(pError);
}

bool LmPngWriter::encode(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight,
                         std::vector<uint8_t>& pPng, std::string& pError)
{
    std::vector<png_bytep> rows(pHeight);
    for (unsigned int y = 0; y < pHeight; ++y)
        rows[y] = const_cast<png_bytep>(pPixels + size_t(y) * pWidth * 4);
    pPng.clear();
    EncodeState state;
    state.message[0] = '\0';
    state.output = &pPng;
    if (encodeRows(rows.data(), pWidth, pHeight, state))
        return true;
    pError = std::string("cannot encode the image: ") + state.message;
    return false;
}

bool LmPngWriter::write(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight,
                        std::string& pError)
{
    std::vector<uint8_t> png;
    if (!encode(pPixels, pWidth, pHeight, png, pError))
    {
        pError = _file.path() + ": " + pError;
        _file.discard();
        return false;
    }
    return _file.write(png.data(), png.size(), pError);
}

bool LmPngWriter::commit(std::string& pError)
{
    return _file.commit(pError);
}

} // namespace LmApp
