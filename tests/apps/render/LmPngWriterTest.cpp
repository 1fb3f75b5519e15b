// The PNG writer: what it encodes decodes to the same pixels, row 0 at the top, and an image that cannot
// be encoded or written leaves the previous file in place.

#include <apps/lumarith/render/LmPngWriter.h>

#include <tests/support/LmTempDir.h>
#include <tests/support/LmTmpfs.h>

#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using LmApp::LmPngWriter;

// RGBA pixels in which every row, column and channel differs, alpha 0 and 255 included.
std::vector<uint8_t> pattern(unsigned int pWidth, unsigned int pHeight)
{
    std::vector<uint8_t> pixels(size_t(pWidth) * pHeight * 4);
    for (unsigned int y = 0; y < pHeight; ++y)
        for (unsigned int x = 0; x < pWidth; ++x)
        {
            uint8_t* pixel = &pixels[(size_t(y) * pWidth + x) * 4];
            pixel[0] = static_cast<uint8_t>(x * 5 + y);
            pixel[1] = static_cast<uint8_t>(y * 11);
            pixel[2] = static_cast<uint8_t>(x ^ (y * 3));
            pixel[3] = static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 255 : x * 7 + y);
        }
    return pixels;
}

struct Decoded
{
    bool read = false;
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<uint8_t> pixels;
};

Decoded decode(const std::string& pPng)
{
    Decoded decoded;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, pPng.data(), pPng.size()))
        return decoded;
    image.format = PNG_FORMAT_RGBA;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    decoded.read = png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) != 0;
    return decoded;
}

uint32_t bigEndian(const std::string& pBytes, size_t pAt)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(pBytes[pAt + i]);
    return value;
}

std::set<std::string> entries(const std::string& pDirectory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(pDirectory))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(LmPngWriterTest, WhatIsEncodedDecodesToTheSamePixelsRowZeroAtTheTop)
{
    const unsigned int sizes[][2] = {{1, 1}, {2, 3}, {17, 5}, {64, 1}, {1, 64}, {301, 7}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const std::vector<uint8_t> pixels = pattern(size[0], size[1]);
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(LmPngWriter::encode(pixels.data(), size[0], size[1], png, error)) << error;
        const std::string bytes(png.begin(), png.end());
        // The header: 8-bit RGBA, not interlaced, so every reader sees the pixels as they were given.
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian(bytes, 16), size[0]);
        EXPECT_EQ(bigEndian(bytes, 20), size[1]);
        EXPECT_EQ(bytes[24], 8) << "bit depth";
        EXPECT_EQ(bytes[25], 6) << "colour type RGBA";
        EXPECT_EQ(bytes[28], 0) << "interlace";
        const Decoded decoded = decode(bytes);
        ASSERT_TRUE(decoded.read);
        EXPECT_EQ(decoded.width, size[0]);
        EXPECT_EQ(decoded.height, size[1]);
        EXPECT_TRUE(decoded.pixels == pixels);
    }
}

class LmPngWriterFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LmTest::writeFile(_target, "old")); }

    LmTest::LmTempDir _dir;
    std::string _target = _dir.file("image.png");
};

TEST_F(LmPngWriterFileTest, TheCommittedFileIsTheEncodedImage)
{
    const std::vector<uint8_t> pixels = pattern(40, 30);
    LmPngWriter writer(_target);
    std::string error;
    ASSERT_TRUE(writer.open(error)) << error;
    ASSERT_TRUE(writer.write(pixels.data(), 40, 30, error)) << error;
    EXPECT_EQ(LmTest::readFile(_target), "old");
    ASSERT_TRUE(writer.commit(error)) << error;
    const Decoded decoded = decode(LmTest::readFile(_target));
    ASSERT_TRUE(decoded.read);
    EXPECT_TRUE(decoded.pixels == pixels);
    EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"image.png"});
}

TEST_F(LmPngWriterFileTest, AnImageThatCannotBeEncodedKeepsTheOldFile)
{
    const uint8_t pixel[4] = {1, 2, 3, 4};
    // Sizes a PNG cannot have; libpng stops at the header, before it reads a pixel.
    const unsigned int sizes[][2] = {{0, 1}, {1, 0}, {0x80000000u, 1}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        LmPngWriter writer(_target);
        std::string error;
        ASSERT_TRUE(writer.open(error)) << error;
        EXPECT_FALSE(writer.write(pixel, size[0], size[1], error));
        const std::string expected = _target + ": cannot encode the image: ";
        EXPECT_EQ(error.substr(0, expected.size()), expected);
        EXPECT_GT(error.size(), expected.size()) << "libpng's reason";
        EXPECT_FALSE(writer.commit(error));
        EXPECT_EQ(error, _target + ": cannot write: the file is not open");
        EXPECT_EQ(LmTest::readFile(_target), "old");
        EXPECT_EQ(entries(_dir.path()), std::set<std::string>{"image.png"});
    }
}

TEST(LmPngWriterFullTest, AFullFileSystemFailsTheWriteAndKeepsTheOldFile)
{
    LmTest::LmTmpfs disk(64 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << disk.reason();
    const std::string target = disk.file("image.png");
    ASSERT_TRUE(LmTest::writeFile(target, "old"));
    // Noise does not compress: its PNG is larger than the file system.
    std::vector<uint8_t> noise(256 * 256 * 4);
    std::minstd_rand random(7);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(random());
    LmPngWriter writer(target);
    std::string error;
    ASSERT_TRUE(writer.open(error)) << error;
    EXPECT_FALSE(writer.write(noise.data(), 256, 256, error));
    EXPECT_EQ(error, target + ": cannot write: No space left on device");
    EXPECT_FALSE(writer.commit(error));
    EXPECT_EQ(LmTest::readFile(target), "old");
    EXPECT_EQ(entries(disk.path()), std::set<std::string>{"image.png"});
}

} // namespace
