#include <tests/apps/LmPngImage.h>

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

namespace LmTest
{

LmPngImage readPng(const std::string& pPath)
{
    LmPngImage result;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, pPath.c_str()))
    {
        ADD_FAILURE() << pPath << ": " << image.message;
        return result;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        ADD_FAILURE() << pPath << ": " << image.message;
        return result;
    }
    result.width = image.width;
    result.height = image.height;
    result.rgba.swap(pixels);
    return result;
}

} // namespace LmTest
