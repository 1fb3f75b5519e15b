#pragma once
// The pictures the commands write, read back for the tests that compare them: RGBA bytes, row 0 at the top.

#include <cstdint>
#include <string>
#include <vector>

namespace LmTest
{

struct LmPngImage
{
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<uint8_t> rgba;

    bool operator==(const LmPngImage& pOther) const
    {
        return width == pOther.width && height == pOther.height && rgba == pOther.rgba;
    }
};

// The picture of the PNG file pPath; an empty one, and a failure of the test, when it cannot be read.
LmPngImage readPng(const std::string& pPath);

} // namespace LmTest
