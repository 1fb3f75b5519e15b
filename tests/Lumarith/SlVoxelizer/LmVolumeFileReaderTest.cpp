#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmNiftiVolumeSource.h>
#include <Lumarith/SlVoxelizer/LmTiffVolumeSource.h>
#include <Lumarith/SlVoxelizer/LmVolumeFileReader.h>

#include <tests/Lumarith/SlVoxelizer/LmExpectedVoxels.h>
#include <tests/Lumarith/SlVoxelizer/LmMemoryBudget.h>
#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>
#include <tests/Lumarith/SlVoxelizer/LmVdbTestFile.h>
#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmRangedOptions.h>
#include <tests/support/LmTempDir.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>
#include <teem/nrrd.h>
#include <tiffio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using LmTest::LmStoredVolume;
using LmTest::rangedOptions;
using namespace LmTest::LmExpected;
using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmIRAWFileReader;
using SlVoxelizer::LmVolumeFileFormat;
using SlVoxelizer::LmVolumeFileReader;
using SlVoxelizer::LmVolumeOptions;

namespace
{
typedef LmDataTypeHandler Types;

struct VolumeShape
{
    unsigned int size[3];
    unsigned int volumes;
    unsigned int components;
    unsigned int componentBytes;
    bool isFloat;
    bool isSigned;
};

struct FormatCase
{
    const char* name;
    const char* file;
    VolumeShape shape;
    std::function<bool(const std::string&, const LmStoredVolume&)> write;
    Mapping mapping;
    LmVolumeOptions options;
    LmVolumeFileFormat::Format format;
    const char* storedType;
    double spacing[3];
};

LmVolumeOptions volumeIndex(long long pIndex)
{
    LmVolumeOptions options;
    options.volumeIndex = pIndex;
    return options;
}

Mapping mapping(Stored pStored, Types::VoxelDataType pType)
{
    Mapping result;
    result.stored = pStored;
    result.type = pType;
    return result;
}

Mapping scaled(Stored pStored, double pSlope, double pIntercept)
{
    Mapping result = mapping(pStored, Types::eFloat);
    result.slope = pSlope;
    result.intercept = pIntercept;
    return result;
}

Mapping ofVolume(Mapping pMapping, unsigned int pVolume)
{
    pMapping.volume = pVolume;
    return pMapping;
}

Mapping ranged(Stored pStored, Types::VoxelDataType pType, double pLow, double pHigh)
{
    Mapping result = mapping(pStored, pType);
    result.ranged = true;
    result.low = pLow;
    result.high = pHigh;
    return result;
}

std::function<bool(const std::string&, const LmStoredVolume&)>
niftiFile(int pType, LmTest::NiftiLayout pLayout, double pSlope = 0.0, double pIntercept = 0.0)
{
    return [=](const std::string& pPath, const LmStoredVolume& pVolume)
    { return LmTest::writeNifti(pPath, pVolume, pType, pLayout, pSlope, pIntercept); };
}

std::function<bool(const std::string&, const LmStoredVolume&)>
nrrdFile(int pType, bool pGzip, bool pBigEndian, int pKind = nrrdKindUnknown)
{
    return [=](const std::string& pPath, const LmStoredVolume& pVolume)
    {
        const double spacing[3] = {1.5, 1.5, 3.0};
        return LmTest::writeNrrd(pPath, pVolume, pType, pGzip, pBigEndian, pKind, spacing);
    };
}

std::function<bool(const std::string&, const LmStoredVolume&)> tiffFile(int pFormat, bool pBigEndian,
                                                                        bool pTiled, int pCompression)
{
    return [=](const std::string& pPath, const LmStoredVolume& pVolume)
    { return LmTest::writeTiffStack(pPath, pVolume, pFormat, pBigEndian, pTiled, pCompression); };
}

std::vector<std::string> listFiles(const std::string& pDirectory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(pDirectory))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class LmVolumeFileReaderTest : public ::testing::Test
{
protected:
    LmTest::LmTempDir _dir;

    // Converts pInput into a model and checks it, file by file, against the voxel-by-voxel conversion of the
    // dense volume it must hold.
    void expectModel(const std::string& pInput, const LmVolumeOptions& pOptions, const std::string& pExpected,
                     const unsigned int* pSize, Types::VoxelDataType pType, LmVolumeFileReader& pReader)
    {
        const std::string base = _dir.file("model/m");
        mkdir(_dir.file("model").c_str(), 0755);
        pReader.setFilename(base);
        pReader.setInputFilename(pInput);
        pReader.setOptions(pOptions);
        std::string problem;
        ASSERT_TRUE(pReader.open(&problem)) << problem;
        EXPECT_EQ(pType, pReader.getDataType());
        EXPECT_EQ(std::vector<unsigned int>(pSize, pSize + 3),
                  std::vector<unsigned int>(pReader.getVolumeSize(), pReader.getVolumeSize() + 3));
        {
            LmTest::LmOutputCapture quiet;
            ASSERT_TRUE(pReader.read());
            EXPECT_EQ("", quiet.err());
        }
        const std::string reference = _dir.file("reference");
        LmTest::referenceVoxelize(reference, pExpected, pSize, pType);
        const unsigned int finest = LmIRAWFileReader::getFinestLevel(pReader.getDataResolution());
        const auto files = LmTest::modelFiles(base, finest, {pType});
        const auto referenceFiles = LmTest::modelFiles(reference, finest, {pType});
        for (size_t f = 0; f < files.size(); ++f)
        {
            const std::string bytes = LmTest::readFile(files[f]);
            EXPECT_FALSE(bytes.empty()) << files[f];
            EXPECT_TRUE(bytes == LmTest::readFile(referenceFiles[f])) << files[f];
        }
    }
};
} // namespace

// Every format, byte order, encoding and stored type becomes the model of the mapped values, within any
// memory budget (which makes compressed data be read back over a band's rows).
TEST_F(LmVolumeFileReaderTest, EveryFormatBecomesTheModelOfItsMappedValues)
{
    typedef LmVolumeFileFormat F;
    using LmTest::eNifti1;
    using LmTest::eNifti1BigEndian;
    using LmTest::eNifti2;
    const VolumeShape u8 = {{20, 13, 9}, 1, 1, 1, false, false};
    const VolumeShape i16 = {{17, 12, 11}, 1, 1, 2, false, true};
    const VolumeShape u16 = {{19, 9, 18}, 1, 1, 2, false, false};
    const VolumeShape f32 = {{12, 17, 10}, 1, 1, 4, true, true};
    const std::vector<FormatCase> cases = {
        {"NIfTI-1 uint8",
         "a.nii",
         u8,
         niftiFile(DT_UINT8, eNifti1),
         mapping(eU8, Types::eUChar),
         LmVolumeOptions(),
         F::eNifti,
         "uint8",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 int16, big-endian",
         "be.nii",
         i16,
         niftiFile(DT_INT16, eNifti1BigEndian),
         mapping(eI16, Types::eFloat),
         LmVolumeOptions(),
         F::eNifti,
         "int16",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 uint16, gzip",
         "c.nii.gz",
         u16,
         niftiFile(DT_UINT16, eNifti1),
         mapping(eU16, Types::eUShort),
         LmVolumeOptions(),
         F::eNifti,
         "uint16",
         {0.5, 0.75, 2.0}},
        {"NIfTI-2 float32",
         "two.nii",
         f32,
         niftiFile(DT_FLOAT32, eNifti2),
         mapping(eF32, Types::eFloat),
         LmVolumeOptions(),
         F::eNifti,
         "float32",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 uint8 scaled",
         "s.nii",
         u8,
         niftiFile(DT_UINT8, eNifti1, 0.5, -3.0),
         scaled(eU8, 0.5, -3.0),
         LmVolumeOptions(),
         F::eNifti,
         "scaled uint8",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 4-D int16, volume 2",
         "t.nii",
         {{10, 9, 12}, 3, 1, 2, false, true},
         niftiFile(DT_INT16, eNifti1),
         ofVolume(mapping(eI16, Types::eFloat), 2),
         volumeIndex(2),
         F::eNifti,
         "int16",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 4-D float64, gzip, volume 1",
         "t.nii.gz",
         {{9, 10, 11}, 2, 1, 8, true, true},
         niftiFile(DT_FLOAT64, eNifti1),
         ofVolume(mapping(eF64, Types::eFloat), 1),
         volumeIndex(1),
         F::eNifti,
         "float64",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 RGB24",
         "rgb.nii",
         {{11, 10, 12}, 1, 3, 1, false, false},
         niftiFile(DT_RGB24, eNifti1),
         mapping(eRGB, Types::eUChar4),
         LmVolumeOptions(),
         F::eNifti,
         "RGB 8-bit",
         {0.5, 0.75, 2.0}},
        {"NIfTI-1 int16 ranged into uchar",
         "r.nii",
         i16,
         niftiFile(DT_INT16, eNifti1),
         ranged(eI16, Types::eUChar, -1000.0, 1000.0),
         rangedOptions(Types::eUChar, -1000.0, 1000.0),
         F::eNifti,
         "int16",
         {0.5, 0.75, 2.0}},
        {"NRRD uint16, big-endian",
         "be.nrrd",
         u16,
         nrrdFile(nrrdTypeUShort, false, true),
         mapping(eU16, Types::eUShort),
         LmVolumeOptions(),
         F::eNrrd,
         "uint16",
         {1.5, 1.5, 3.0}},
        {"NRRD float, detached",
         "d.nhdr",
         f32,
         nrrdFile(nrrdTypeFloat, false, false),
         mapping(eF32, Types::eFloat),
         LmVolumeOptions(),
         F::eNrrd,
         "float32",
         {1.5, 1.5, 3.0}},
        {"NRRD int8, gzip",
         "g.nrrd",
         {{18, 11, 10}, 1, 1, 1, false, true},
         nrrdFile(nrrdTypeChar, true, false),
         mapping(eI8, Types::eFloat),
         LmVolumeOptions(),
         F::eNrrd,
         "int8",
         {1.5, 1.5, 3.0}},
        {"NRRD int32 4-D, detached gzip, volume 1",
         "dg.nhdr",
         {{9, 9, 17}, 2, 1, 4, false, true},
         nrrdFile(nrrdTypeInt, true, true),
         ofVolume(mapping(eI32, Types::eFloat), 1),
         volumeIndex(1),
         F::eNrrd,
         "int32",
         {1.5, 1.5, 3.0}},
        {"NRRD RGBA",
         "c.nrrd",
         {{10, 12, 9}, 1, 4, 1, false, false},
         nrrdFile(nrrdTypeUChar, false, false, nrrdKindRGBAColor),
         mapping(eRGBA, Types::eUChar4),
         LmVolumeOptions(),
         F::eNrrd,
         "RGBA 8-bit",
         {1.5, 1.5, 3.0}},
        {"TIFF stack of 16-bit pages",
         "s.tif",
         u16,
         tiffFile(SAMPLEFORMAT_UINT, false, false, COMPRESSION_NONE),
         mapping(eU16, Types::eUShort),
         LmVolumeOptions(),
         F::eTiff,
         "uint16",
         {0.25, 0.5, 0.25}},
        {"TIFF stack of 16-bit pages, big-endian, tiled, deflated",
         "t.tiff",
         u16,
         tiffFile(SAMPLEFORMAT_UINT, true, true, COMPRESSION_ADOBE_DEFLATE),
         mapping(eU16, Types::eUShort),
         LmVolumeOptions(),
         F::eTiff,
         "uint16",
         {0.25, 0.5, 0.25}},
        {"TIFF stack of RGB pages, LZW",
         "rgb.tif",
         {{21, 14, 9}, 1, 3, 1, false, false},
         tiffFile(SAMPLEFORMAT_UINT, false, false, COMPRESSION_LZW),
         mapping(eRGB, Types::eUChar4),
         LmVolumeOptions(),
         F::eTiff,
         "RGB 8-bit",
         {0.25, 0.5, 0.25}},
        {"TIFF stack of float pages",
         "f.tif",
         f32,
         tiffFile(SAMPLEFORMAT_IEEEFP, true, false, COMPRESSION_NONE),
         mapping(eF32, Types::eFloat),
         LmVolumeOptions(),
         F::eTiff,
         "float32",
         {0.25, 0.5, 0.25}},
    };
    unsigned int seed = 1;
    for (const FormatCase& c : cases)
    {
        const VolumeShape& s = c.shape;
        const LmStoredVolume volume =
            LmTest::makeStoredVolume(s.size[0], s.size[1], s.size[2], s.volumes, s.components,
                                     s.componentBytes, s.isFloat, s.isSigned, seed++);
        const std::string input = _dir.file(c.file);
        ASSERT_TRUE(c.write(input, volume)) << c.name;
        const std::string expected = expectedVoxels(volume, c.mapping);
        for (size_t budget : LmTest::cTileBudgets)
        {
            SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
            LmTest::LmMemoryBudget limit(budget);
            LmVolumeFileReader reader;
            expectModel(input, c.options, expected, s.size, c.mapping.type, reader);
            EXPECT_EQ(c.format, reader.getFormat());
            EXPECT_EQ(c.storedType, reader.getStoredType());
            for (int axis = 0; axis < 3; ++axis)
            {
                EXPECT_DOUBLE_EQ(c.spacing[axis], reader.getVoxelSpacing()[axis]) << axis;
            }
            const std::pair<double, double> range = componentRange(expected, c.mapping.type);
            EXPECT_EQ(range.first, reader.getValueRange().getMin());
            EXPECT_EQ(range.second, reader.getValueRange().getMax());
        }
    }
}

namespace
{
struct Refusal
{
    const char* name;
    // Writes the bad input, returns its path.
    std::function<std::string(const LmTest::LmTempDir&)> write;
    LmVolumeOptions options;
    // The reason open() gives, or empty when open() succeeds and read() gives pReadProblem.
    std::string openProblem;
    std::string readProblem;
    LmVolumeOptions::Choice missing;
};

LmStoredVolume smallVolume(unsigned int pComponentBytes = 2, unsigned int pVolumes = 1)
{
    return LmTest::makeStoredVolume(16, 12, 10, pVolumes, 1, pComponentBytes, false, true, 7);
}

bool truncate(const std::string& pPath, long pBytesOff)
{
    const std::string bytes = LmTest::readFile(pPath);
    return LmTest::writeFile(pPath, bytes.substr(0, bytes.size() - pBytesOff));
}

// Writes the detached NRRD header pName.nhdr of a small volume and its data file, returns the header's path.
// pDataFile, when not empty, replaces the header's "data file" field (the header's last); each of pPipes is
// made a named pipe, which no writer opens, in place of any file of its name.
std::function<std::string(const LmTest::LmTempDir&)>
detachedNrrd(const std::string& pName, const std::string& pDataFile, const std::vector<std::string>& pPipes)
{
    return [=](const LmTest::LmTempDir& pDir)
    {
        const std::string path = pDir.file(pName + ".nhdr");
        LmTest::writeNrrd(path, smallVolume(), nrrdTypeShort, false, false);
        if (!pDataFile.empty())
        {
            const std::string header = LmTest::readFile(path);
            LmTest::writeFile(path, header.substr(0, header.find("data file: ")) + pDataFile);
        }
        for (const std::string& pipe : pPipes)
        {
            std::remove(pDir.file(pipe).c_str());
            mkfifo(pDir.file(pipe).c_str(), 0644);
        }
        return path;
    };
}

// Writes a named pipe pName, which no writer opens, and returns its path.
std::function<std::string(const LmTest::LmTempDir&)> namedPipe(const std::string& pName)
{
    return [pName](const LmTest::LmTempDir& pDir)
    {
        const std::string path = pDir.file(pName);
        mkfifo(path.c_str(), 0644);
        return path;
    };
}

// Writes pName holding 400 bytes of 'x', which begin as no format, and returns its path.
std::function<std::string(const LmTest::LmTempDir&)> fileOfNoFormat(const std::string& pName)
{
    return [pName](const LmTest::LmTempDir& pDir)
    {
        const std::string path = pDir.file(pName);
        LmTest::writeFile(path, std::string(400, 'x'));
        return path;
    };
}

// Gives the header of the NIfTI file pPath (of the machine's byte order) another vox_offset.
template <typename Header, typename Offset> bool setVoxOffset(const std::string& pPath, Offset pOffset)
{
    std::string bytes = LmTest::readFile(pPath);
    std::memcpy(&bytes[offsetof(Header, vox_offset)], &pOffset, sizeof pOffset);
    return LmTest::writeFile(pPath, bytes);
}

LmVolumeOptions typeOnly(Types::VoxelDataType pType)
{
    LmVolumeOptions options;
    options.hasType = true;
    options.type = pType;
    return options;
}
} // namespace

// Each bad input is refused with one reason, and open() leaves no file behind.
TEST_F(LmVolumeFileReaderTest, BadInputIsRefusedWithItsReason)
{
    const int64_t complexDims[8] = {3, 4, 4, 4, 1, 1, 1, 1};
    const int64_t hugeDims[8] = {3, 9000, 4, 4, 1, 1, 1, 1};
    const std::vector<Refusal> cases = {
        {"truncated NIfTI",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("t.nii");
             LmTest::writeNifti(path, smallVolume(), DT_INT16, LmTest::eNifti1);
             truncate(path, 100);
             return path;
         },
         LmVolumeOptions(),
         "the file holds 3740 bytes of voxel data from byte 352 on, but the header gives 3840", "",
         LmVolumeOptions::eNoChoice},
        {"detached NRRD header that gives more voxels than its data file holds",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("lie.nhdr");
             LmTest::writeNrrd(path, smallVolume(), nrrdTypeShort, false, false);
             truncate(pDir.file("lie.raw"), 2);
             return path;
         },
         LmVolumeOptions(),
         "its data file './lie.raw' holds 3838 bytes of voxel data from byte 0 on, but the header gives 3840",
         "", LmVolumeOptions::eNoChoice},
        {"detached NRRD header whose data file is a directory",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("dir.nhdr");
             LmTest::writeNrrd(path, smallVolume(), nrrdTypeShort, false, false);
             std::remove(pDir.file("dir.raw").c_str());
             mkdir(pDir.file("dir.raw").c_str(), 0755);
             return path;
         },
         LmVolumeOptions(), "its data file './dir.raw' is not a regular file", "",
         LmVolumeOptions::eNoChoice},
        {"detached NRRD header whose data file is a device",
         detachedNrrd("dev", "data file: /dev/zero\n", {}), LmVolumeOptions(),
         "its data file '/dev/zero' is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"detached NRRD header whose data file is a named pipe", detachedNrrd("pipe", "", {"pipe.raw"}),
         LmVolumeOptions(), "its data file './pipe.raw' is not a regular file", "",
         LmVolumeOptions::eNoChoice},
        {"detached NRRD header that lists a named pipe among its data files",
         detachedNrrd("list", "data file: LIST\n./list.raw\nlist-2.raw\n", {"list-2.raw"}), LmVolumeOptions(),
         "its data file 'list-2.raw' is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"detached NRRD header that numbers its data files, named pipes",
         detachedNrrd("numbered", "data file: numbered%02d.raw 1 2 1\n",
                      {"numbered01.raw", "numbered02.raw"}),
         LmVolumeOptions(), "the data is spread over several data files; one data file is read", "",
         LmVolumeOptions::eNoChoice},
        {"NIfTI-1 file whose voxels begin inside its header",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("o.nii");
             LmTest::writeNifti(path, smallVolume(), DT_INT16, LmTest::eNifti1);
             setVoxOffset<nifti_1_header>(path, 100.0f);
             return path;
         },
         LmVolumeOptions(),
         "the NIfTI header gives vox_offset = 100, but the voxels of a single file begin after its header, "
         "at "
         "byte 352 at the earliest",
         "", LmVolumeOptions::eNoChoice},
        {"NIfTI-2 file whose voxels begin on its extension flags",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("o2.nii");
             LmTest::writeNifti(path, smallVolume(), DT_INT16, LmTest::eNifti2);
             setVoxOffset<nifti_2_header>(path, int64_t(540));
             return path;
         },
         LmVolumeOptions(),
         "the NIfTI header gives vox_offset = 540, but the voxels of a single file begin after its header, "
         "at "
         "byte 544 at the earliest",
         "", LmVolumeOptions::eNoChoice},
        {"complex NIfTI voxels",
         [&](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("c.nii");
             LmTest::writeNiftiHeader(path, complexDims, DT_COMPLEX64, 1);
             return path;
         },
         LmVolumeOptions(),
         "the file holds voxels of NIfTI type COMPLEX64 (complex numbers), which no model type keeps (uint8, "
         "int8, uint16, int16, uint32, int32, float32, float64, RGB24 and RGBA32 are read)",
         "", LmVolumeOptions::eNoChoice},
        {"64-bit integer NIfTI voxels",
         [&](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("i.nii");
             LmTest::writeNiftiHeader(path, complexDims, DT_INT64, 2);
             return path;
         },
         LmVolumeOptions(),
         "the file holds voxels of NIfTI type INT64 (64-bit integers), which no model type keeps (uint8, "
         "int8, "
         "uint16, int16, uint32, int32, float32, float64, RGB24 and RGBA32 are read)",
         "", LmVolumeOptions::eNoChoice},
        {"64-bit integer NRRD voxels",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("l.nrrd");
             LmTest::writeNrrd(path, smallVolume(8), nrrdTypeLLong, false, false);
             return path;
         },
         LmVolumeOptions(),
         "the file holds voxels of NRRD type long long int (64-bit integers), which no model type keeps (8-, "
         "16- and 32-bit integers, float and double are read)",
         "", LmVolumeOptions::eNoChoice},
        {"NIfTI-2 dimensions over the limit",
         [&](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("huge.nii");
             LmTest::writeNiftiHeader(path, hugeDims, DT_UINT8, 2);
             return path;
         },
         LmVolumeOptions(), "the volume is 9000 x 4 x 4 voxels, over the limit of 8192 per axis", "",
         LmVolumeOptions::eNoChoice},
        {"TIFF pages of two sizes",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("p.tif");
             LmTest::writeTiffStack(path, smallVolume(), SAMPLEFORMAT_INT, false, false, COMPRESSION_NONE, 3);
             return path;
         },
         LmVolumeOptions(),
         "page 3 is 16 x 11 pixels, page 0 16 x 12: the pages of a stack must have one size", "",
         LmVolumeOptions::eNoChoice},
        {"4-D NIfTI without a volume",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("f.nii");
             LmTest::writeNifti(path, smallVolume(2, 3), DT_INT16, LmTest::eNifti1);
             return path;
         },
         LmVolumeOptions(),
         "the file holds 3 volumes along its time dimension (dim[4] = 3): choose one, 0 to 2", "",
         LmVolumeOptions::eVolumeChoice},
        {"4-D NIfTI, a volume past its last",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("f.nii");
             LmTest::writeNifti(path, smallVolume(2, 3), DT_INT16, LmTest::eNifti1);
             return path;
         },
         volumeIndex(3), "volume 3 does not exist: the file holds 3 volumes (0 to 2)", "",
         LmVolumeOptions::eNoChoice},
        {"4-D NRRD without a volume",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("f.nrrd");
             LmTest::writeNrrd(path, smallVolume(2, 4), nrrdTypeShort, false, false);
             return path;
         },
         LmVolumeOptions(), "the file holds 4 volumes along axis 3, its time axis: choose one, 0 to 3", "",
         LmVolumeOptions::eVolumeChoice},
        {"a type that the values map into only with a range",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("s.nii");
             LmTest::writeNifti(path, smallVolume(), DT_INT16, LmTest::eNifti1);
             return path;
         },
         typeOnly(Types::eUChar),
         "the file's int16 values are kept as float; --type uchar needs --range MIN MAX", "",
         LmVolumeOptions::eNoChoice},
        {"a range of colours",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("rgb.tif");
             LmTest::writeTiffStack(path, LmTest::makeStoredVolume(8, 8, 8, 1, 3, 1, false, false, 2),
                                    SAMPLEFORMAT_UINT, false, false, COMPRESSION_NONE);
             return path;
         },
         rangedOptions(Types::eUChar, 0.0, 10.0),
         "--range maps single values, but the file holds RGB 8-bit voxels", "", LmVolumeOptions::eNoChoice},
        {"a file named for a format it is not in", fileOfNoFormat("x.nii"), LmVolumeOptions(),
         "the file is named as a NIfTI file, but it does not begin as one", "", LmVolumeOptions::eNoChoice},
        {"a file named for OpenVDB that is not one", fileOfNoFormat("x.vdb"), LmVolumeOptions(),
         "the file is named as an OpenVDB file, but it does not begin as one", "",
         LmVolumeOptions::eNoChoice},
        {"a named pipe named as a NIfTI file", namedPipe("pipe.nii"), LmVolumeOptions(),
         "the file is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"a named pipe named as a NRRD file", namedPipe("pipe.nrrd"), LmVolumeOptions(),
         "the file is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"a named pipe named as a TIFF file", namedPipe("pipe.tif"), LmVolumeOptions(),
         "the file is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"a named pipe named as an OpenVDB file", namedPipe("pipe.vdb"), LmVolumeOptions(),
         "the file is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"a named pipe named as a raw volume", namedPipe("pipe.raw"), LmVolumeOptions(),
         "the file is not a regular file", "", LmVolumeOptions::eNoChoice},
        {"truncated gzip-compressed NIfTI",
         [](const LmTest::LmTempDir& pDir)
         {
             const std::string path = pDir.file("t.nii.gz");
             LmTest::writeNifti(path, LmTest::makeStoredVolume(40, 40, 40, 1, 1, 4, true, true, 3),
                                DT_FLOAT32, LmTest::eNifti1);
             truncate(path, 20000);
             return path;
         },
         LmVolumeOptions(), "", "the file ends after [0-9]+ bytes of voxel data, but the header gives 256000",
         LmVolumeOptions::eNoChoice},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LmTest::LmTempDir dir;
        const std::string input = c.write(dir);
        mkdir(dir.file("model").c_str(), 0755);
        LmVolumeFileReader reader;
        reader.setFilename(dir.file("model/m"));
        reader.setInputFilename(input);
        reader.setOptions(c.options);
        std::string problem;
        const bool opened = reader.open(&problem);
        EXPECT_EQ(c.missing, reader.getMissingChoice());
        if (!c.openProblem.empty())
        {
            EXPECT_FALSE(opened);
            EXPECT_EQ(c.openProblem, problem);
            EXPECT_TRUE(listFiles(dir.file("model")).empty());
            continue;
        }
        ASSERT_TRUE(opened) << problem;
        reader.reportProblemsTo(&problem);
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE(reader.read());
        capture.stop();
        EXPECT_THAT(problem, ::testing::MatchesRegex(c.readProblem));
        EXPECT_EQ("LmIRAWFileReader::read : reading the data of '" + dir.file("model/m") + "' failed\n",
                  capture.err());
    }
}

// Without a place for the reason, open() prints it, naming the file.
TEST_F(LmVolumeFileReaderTest, OpenPrintsTheReasonWhenNotAskedForIt)
{
    const std::string input = _dir.file("f.nrrd");
    ASSERT_TRUE(LmTest::writeNrrd(input, smallVolume(2, 2), nrrdTypeShort, false, false));
    LmVolumeFileReader reader;
    reader.setInputFilename(input);
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(reader.open());
    capture.stop();
    EXPECT_EQ("LmVolumeFileReader : '" + input +
                  "': the file holds 2 volumes along axis 3, its time axis: choose one, 0 to 1\n",
              capture.err());
}

namespace
{
// A grid of a few active voxels around the origin, values of every sign.
LmTest::LmTestGrid testGrid(const std::string& pName, LmTest::LmTestGrid::Kind pKind, double pBackground)
{
    LmTest::LmTestGrid grid;
    grid.name = pName;
    grid.kind = pKind;
    grid.background = pBackground;
    grid.voxelSize = 0.125;
    const int positions[][3] = {{-3, 2, 5}, {7, -4, 0}, {0, 0, 0}, {12, 9, -6}, {-3, -4, -6}, {5, 5, 5}};
    double value = -2.5;
    for (const auto& position : positions)
    {
        LmTest::LmTestGrid::Voxel voxel = {{position[0], position[1], position[2]},
                                           {value, value * 2, -value}};
        grid.voxels.push_back(voxel);
        value += 1.75;
    }
    return grid;
}

// The dense volume over the active voxels' bounding box: their values, the background elsewhere.
std::string denseGrid(const LmTest::LmTestGrid& pGrid, unsigned int* pSize)
{
    int low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (const auto& voxel : pGrid.voxels)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            low[axis] = std::min(low[axis], voxel.position[axis]);
            high[axis] = std::max(high[axis], voxel.position[axis]);
        }
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        pSize[axis] = static_cast<unsigned int>(high[axis] - low[axis] + 1);
    }
    const bool vector = pGrid.kind == LmTest::LmTestGrid::eVec3;
    const size_t components = vector ? 4 : 1;
    std::vector<float> values(static_cast<size_t>(pSize[0]) * pSize[1] * pSize[2] * components, 0.0f);
    for (size_t i = 0; i < values.size(); i += components)
    {
        for (size_t c = 0; c < (vector ? 3 : 1); ++c)
        {
            values[i + c] = static_cast<float>(pGrid.background);
        }
    }
    for (const auto& voxel : pGrid.voxels)
    {
        const size_t index =
            ((size_t(voxel.position[2] - low[2]) * pSize[1] + (voxel.position[1] - low[1])) * pSize[0] +
             (voxel.position[0] - low[0])) *
            components;
        for (size_t c = 0; c < (vector ? 3 : 1); ++c)
        {
            values[index + c] = static_cast<float>(voxel.value[c]);
        }
    }
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

LmVolumeOptions grid(const std::string& pName)
{
    LmVolumeOptions options;
    options.gridName = pName;
    return options;
}
} // namespace

// A grid's active bounding box is the volume, its background fills the inactive voxels in it; float grids
// stay float, vec3 grids become float4 (x, y, z, 0).
TEST_F(LmVolumeFileReaderTest, OpenVdbGridsBecomeTheVolumeOfTheirActiveBox)
{
    typedef LmTest::LmTestGrid G;
    const std::vector<LmTest::LmTestGrid> grids = {testGrid("density", G::eFloat, 0.5),
                                                   testGrid("velocity", G::eVec3, 0.0),
                                                   testGrid("pressure", G::eDouble, -1.0)};
    const std::string input = _dir.file("grids.vdb");
    ASSERT_TRUE(LmTest::writeVdbFile(input, grids));
    const std::string single = _dir.file("one.vdb");
    ASSERT_TRUE(LmTest::writeVdbFile(single, {grids[1]}));
    struct Case
    {
        std::string file;
        LmVolumeOptions options;
        const LmTest::LmTestGrid& grid;
        Types::VoxelDataType type;
        const char* storedType;
    };
    const std::vector<Case> cases = {
        {input, grid("density"), grids[0], Types::eFloat, "float32 grid 'density'"},
        {input, grid("pressure"), grids[2], Types::eFloat, "float64 grid 'pressure'"},
        {single, LmVolumeOptions(), grids[1], Types::eFloat4, "vec3 float32 grid 'velocity'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.storedType);
        unsigned int size[3];
        const std::string expected = denseGrid(c.grid, size);
        LmVolumeFileReader reader;
        expectModel(c.file, c.options, expected, size, c.type, reader);
        EXPECT_EQ(LmVolumeFileFormat::eOpenVdb, reader.getFormat());
        EXPECT_EQ(c.storedType, reader.getStoredType());
        EXPECT_DOUBLE_EQ(0.125, reader.getVoxelSpacing()[2]);
        const std::pair<double, double> range = componentRange(expected, c.type);
        EXPECT_EQ(range.first, reader.getValueRange().getMin());
        EXPECT_EQ(range.second, reader.getValueRange().getMax());
    }
}

TEST_F(LmVolumeFileReaderTest, OpenVdbFilesNeedAGridOfAKnownTypeNamed)
{
    typedef LmTest::LmTestGrid G;
    const std::string input = _dir.file("grids.vdb");
    ASSERT_TRUE(
        LmTest::writeVdbFile(input, {testGrid("density", G::eFloat, 0.0), testGrid("ids", G::eInt64, 0.0)}));
    struct Case
    {
        LmVolumeOptions options;
        std::string problem;
        LmVolumeOptions::Choice missing;
    };
    const std::vector<Case> cases = {
        {LmVolumeOptions(), "the file holds 2 grids (density, ids): choose one",
         LmVolumeOptions::eGridChoice},
        {grid("temperature"), "the file holds no grid named 'temperature'", LmVolumeOptions::eNoChoice},
        {grid("ids"),
         "the grid holds int64 values (64-bit integers), which no model type keeps (float, double, int32, "
         "vec3s, "
         "vec3d and vec3i grids are read)",
         LmVolumeOptions::eNoChoice},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.problem);
        LmVolumeFileReader reader;
        reader.setInputFilename(input);
        reader.setOptions(c.options);
        std::string problem;
        EXPECT_FALSE(reader.open(&problem));
        EXPECT_EQ(c.problem, problem);
        EXPECT_EQ(c.missing, reader.getMissingChoice());
    }
}

// Data read in place may be read on several threads at once, every row as one thread reads it, and the value
// range gathers every thread's rows; streamed data says it is read from one thread.
TEST_F(LmVolumeFileReaderTest, SourcesOfDataReadInPlaceTakeReadsFromSeveralThreads)
{
    const LmStoredVolume volume = LmTest::makeStoredVolume(33, 21, 40, 1, 1, 2, false, true, 11);
    const std::string plain = _dir.file("v.nii"), packed = _dir.file("v.nii.gz"), stack = _dir.file("v.tif");
    ASSERT_TRUE(LmTest::writeNifti(plain, volume, DT_INT16, LmTest::eNifti1));
    ASSERT_TRUE(LmTest::writeNifti(packed, volume, DT_INT16, LmTest::eNifti1));
    ASSERT_TRUE(LmTest::writeTiffStack(stack, volume, SAMPLEFORMAT_INT, false, false, COMPRESSION_NONE));
    std::string problem;
    EXPECT_FALSE(
        SlVoxelizer::LmNiftiVolumeSource::open(packed, LmVolumeOptions(), problem)->allowsConcurrentReads());
    EXPECT_FALSE(
        SlVoxelizer::LmTiffVolumeSource::open(stack, LmVolumeOptions(), problem)->allowsConcurrentReads());
    std::unique_ptr<SlVoxelizer::LmNiftiVolumeSource> source =
        SlVoxelizer::LmNiftiVolumeSource::open(plain, LmVolumeOptions(), problem);
    ASSERT_TRUE(source) << problem;
    ASSERT_TRUE(source->allowsConcurrentReads());

    const std::string expected = expectedVoxels(volume, mapping(eI16, Types::eFloat));
    const size_t sliceBytes = size_t(33) * 21 * 4;
    std::string read(expected.size(), '\0');
    std::vector<std::thread> threads;
    std::atomic<bool> failed(false);
    for (unsigned int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]()
            {
                // Thread t reads slices t, t + 4... in runs of rows of differing lengths.
                for (unsigned int z = t; z < 40; z += 4)
                {
                    for (unsigned int y = 0; y < 21;)
                    {
                        const unsigned int rows = std::min(21u - y, 1 + (z + y) % 5);
                        if (!source->readRows(
                                z, y, rows,
                                reinterpret_cast<unsigned char*>(&read[z * sliceBytes + y * 33 * 4])))
                            failed = true;
                        y += rows;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    EXPECT_TRUE(read == expected);
    const std::pair<double, double> range = componentRange(expected, Types::eFloat);
    EXPECT_EQ(range.first, source->getValueRange().getMin());
    EXPECT_EQ(range.second, source->getValueRange().getMax());
}
