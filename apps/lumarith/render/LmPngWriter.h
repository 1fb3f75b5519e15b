#pragma once
// Writes an RGBA8 image as a PNG file that appears whole or not at all, through a staged file.

#include <apps/lumarith/model/LmStagedFile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace LmApp
{

class LmPngWriter
{
public:
    explicit LmPngWriter(const std::string& pPath);

    // Creates the staged file, so that an unwritable target is found before any work is done.
    bool open(std::string& pError);
    // Encodes the image and writes it to the staged file. pPixels holds pHeight rows of pWidth RGBA pixels,
    // row 0 at the top of the image.
    bool write(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight, std::string& pError);
    // Moves the written image into place.
    bool commit(std::string& pError);

    // The PNG encoding of an image, without any file.
    static bool encode(const uint8_t* pPixels, unsigned int pWidth, unsigned int pHeight,
                       std::vector<uint8_t>& pPng, std::string& pError);

private:
    LmStagedFile _file;
};

} // namespace LmApp
