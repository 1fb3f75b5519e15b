#include <Lumarith/SlVoxelizer/LmVolumeFileFormat.h>

#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SlVoxelizer::LmVolumeFileFormat;

namespace
{
std::string niftiBytes(const char* pMagic, bool pBigEndian)
{
    std::string header(352, '\0');
    const char size[4] = {0x5c, 0x01, 0, 0};
    for (int b = 0; b < 4; ++b)
    {
        header[b] = pBigEndian ? size[3 - b] : size[b];
    }
    header.replace(344, 4, pMagic, 4);
    return header;
}
} // namespace

// Formats are told by their first bytes; the name only says what a file was meant to be.
TEST(LmVolumeFileFormatTest, TheFirstBytesTellTheFormat)
{
    typedef LmVolumeFileFormat F;
    struct Case
    {
        const char* name;
        std::string bytes;
        F::Format format;
    };
    std::string nifti2(544, '\0');
    nifti2.replace(0, 8, std::string("\x1c\x02\0\0n+2\0", 8));
    const std::vector<Case> cases = {
        {"NIfTI-1 single file", niftiBytes("n+1\0", false), F::eNifti},
        {"NIfTI-1 header of a pair, big-endian", niftiBytes("ni1\0", true), F::eNifti},
        {"NIfTI-1 size without its magic", niftiBytes("xyz\0", false), F::eRaw},
        {"NIfTI-2", nifti2, F::eNifti},
        {"NRRD", "NRRD0004\ntype: float\n", F::eNrrd},
        {"TIFF, little-endian", std::string("II*\0\x08\0\0\0", 8), F::eTiff},
        {"TIFF, big-endian", std::string("MM\0*\0\0\0\x08", 8), F::eTiff},
        {"BigTIFF", std::string("II+\0\x08\0\0\0", 8), F::eTiff},
        {"OpenVDB", std::string(" BDV\0\0\0\0\xe0\0\0\0", 12), F::eOpenVdb},
        {"raw bytes", std::string(400, '\x01'), F::eRaw},
        {"nothing", "", F::eRaw},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format, F::detectBytes(c.bytes));
    }
}

TEST(LmVolumeFileFormatTest, GzipDataIsLookedIntoAndNamesOnlySuggest)
{
    typedef LmVolumeFileFormat F;
    LmTest::LmTempDir dir;
    const LmTest::LmStoredVolume volume = LmTest::makeStoredVolume(4, 4, 4, 1, 1, 1, false, false, 1);
    // A NIfTI file compressed whole, under any name.
    ASSERT_TRUE(LmTest::writeNifti(dir.file("v.nii.gz"), volume, 2, LmTest::eNifti1));
    ASSERT_TRUE(LmTest::writeFile(dir.file("renamed.dat"), LmTest::readFile(dir.file("v.nii.gz"))));
    EXPECT_EQ(F::eNifti, F::detect(dir.file("v.nii.gz")));
    EXPECT_EQ(F::eNifti, F::detect(dir.file("renamed.dat")));
    EXPECT_EQ(F::eRaw, F::detect(dir.file("missing.nii")));

    const std::vector<std::pair<std::string, F::Format>> names = {
        {"a/b.nii", F::eNifti}, {"B.NII.GZ", F::eNifti}, {"x.hdr", F::eNifti}, {"x.nrrd", F::eNrrd},
        {"x.nhdr", F::eNrrd},   {"s.tif", F::eTiff},     {"s.TIFF", F::eTiff}, {"g.vdb", F::eOpenVdb},
        {"v.raw", F::eRaw},     {"nii", F::eRaw},        {"x.gz", F::eRaw},
    };
    for (const auto& name : names)
    {
        EXPECT_EQ(name.second, F::fromExtension(name.first)) << name.first;
    }
}
