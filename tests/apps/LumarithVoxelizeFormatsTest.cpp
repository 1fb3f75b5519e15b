// voxelize on NIfTI, NRRD, TIFF stacks and OpenVDB grids: each makes the model the raw path makes of the
// values it maps to, keeps the volume's extent, spacing and value range in the description, and bad input
// is refused with one line, exit status 1 and no model.

#include <tests/apps/LmCommandTest.h>

#include <tests/Lumarith/SlVoxelizer/LmExpectedVoxels.h>
#include <tests/Lumarith/SlVoxelizer/LmVdbTestFile.h>
#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>
#include <teem/nrrd.h>
#include <tiffio.h>

#include <functional>
#include <map>

namespace
{

namespace fs = std::filesystem;
using namespace LmTest::LmExpected;
using LmTest::LmStoredVolume;

typedef std::function<bool(const std::string&, const LmStoredVolume&)> Writer;

class LumarithVoxelizeFormats : public LmTest::LmCommandTest
{
protected:
    // The node and brick files of the model in pDirectory, by name.
    std::map<std::string, std::string> dataFiles(const std::string& pDirectory)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(pDirectory))
        {
            const std::string name = entry.path().filename().string();
            if (name.find(".nodes") != std::string::npos || name.find(".bricks") != std::string::npos)
                files[name] = LmTest::readFile(entry.path().string());
        }
        return files;
    }

    // The raw model of the dense model voxels pExpected, named m, in pDirectory.
    void voxelizeRaw(const std::string& pExpected, const unsigned int* pSize, Types::VoxelDataType pType,
                     const std::string& pDirectory)
    {
        const std::string raw =
            file("expected_" + std::to_string(pSize[0]) + "x" + std::to_string(pSize[1]) + "x" +
                 std::to_string(pSize[2]) + "_" + Types::getTypeName(pType) + ".raw");
        ASSERT_TRUE(LmTest::writeFile(raw, pExpected));
        const LmTest::LmCommandOutcome result = run({"voxelize", raw, "--output", pDirectory, "--name", "m"});
        ASSERT_EQ(result.status, 0) << result.err;
    }
};

std::string attribute(const std::string& pDescription, const std::string& pName)
{
    const std::string::size_type at = pDescription.find(" " + pName + "=\"");
    if (at == std::string::npos)
        return "(none)";
    const std::string::size_type begin = at + pName.size() + 3;
    return pDescription.substr(begin, pDescription.find('"', begin) - begin);
}

Mapping mapping(Stored pStored, Types::VoxelDataType pType, unsigned int pVolume = 0)
{
    Mapping result;
    result.stored = pStored;
    result.type = pType;
    result.volume = pVolume;
    return result;
}

TEST_F(LumarithVoxelizeFormats, EachFormatMakesTheModelOfItsMappedValues)
{
    struct Case
    {
        const char* name;
        const char* file;
        LmStoredVolume volume;
        Writer write;
        std::vector<std::string> options;
        Mapping mapping;
        const char* input;   // the summary's input line, up to the values
        const char* spacing; // voxelSpacing
    };
    Mapping ranged = mapping(eI16, Types::eUChar);
    ranged.ranged = true;
    ranged.low = -1000.0;
    ranged.high = 1000.0;
    const double nrrdSpacing[3] = {1.5, 1.5, 3.0};
    const std::vector<Case> cases = {
        {"NIfTI-1 int16, big-endian",
         "ct.nii",
         LmTest::makeStoredVolume(21, 17, 9, 1, 1, 2, false, true, 1),
         [](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeNifti(pPath, pVolume, DT_INT16, LmTest::eNifti1BigEndian); },
         {},
         mapping(eI16, Types::eFloat),
         "input: NIfTI, int16 voxels, voxel spacing 0.5 x 0.75 x 2",
         "0.5 0.75 2"},
        {"NIfTI-1 4-D uint16, gzip, volume 1",
         "f.nii.gz",
         LmTest::makeStoredVolume(12, 10, 14, 3, 1, 2, false, false, 2),
         [](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeNifti(pPath, pVolume, DT_UINT16, LmTest::eNifti1); },
         {"--volume", "1"},
         mapping(eU16, Types::eUShort, 1),
         "input: NIfTI, uint16 voxels, voxel spacing 0.5 x 0.75 x 2",
         "0.5 0.75 2"},
        {"NIfTI-2 int16 ranged into uchar",
         "r.nii",
         LmTest::makeStoredVolume(16, 16, 16, 1, 1, 2, false, true, 3),
         [](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeNifti(pPath, pVolume, DT_INT16, LmTest::eNifti2); },
         {"--type", "uchar", "--range", "-1000", "1000"},
         ranged,
         "input: NIfTI, int16 voxels, voxel spacing 0.5 x 0.75 x 2",
         "0.5 0.75 2"},
        {"NRRD float, detached header",
         "d.nhdr",
         LmTest::makeStoredVolume(9, 20, 11, 1, 1, 4, true, true, 4),
         [&](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeNrrd(pPath, pVolume, nrrdTypeFloat, false, false, 0, nrrdSpacing); },
         {},
         mapping(eF32, Types::eFloat),
         "input: NRRD, float32 voxels, voxel spacing 1.5 x 1.5 x 3",
         "1.5 1.5 3"},
        {"NRRD uint8, gzip",
         "g.nrrd",
         LmTest::makeStoredVolume(13, 8, 30, 1, 1, 1, false, false, 5),
         [&](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeNrrd(pPath, pVolume, nrrdTypeUChar, true, false, 0, nrrdSpacing); },
         {},
         mapping(eU8, Types::eUChar),
         "input: NRRD, uint8 voxels, voxel spacing 1.5 x 1.5 x 3",
         "1.5 1.5 3"},
        {"TIFF stack of 16-bit pages",
         "s.tif",
         LmTest::makeStoredVolume(24, 19, 7, 1, 1, 2, false, false, 6),
         [](const std::string& pPath, const LmStoredVolume& pVolume)
         { return LmTest::writeTiffStack(pPath, pVolume, SAMPLEFORMAT_UINT, true, false, COMPRESSION_LZW); },
         {},
         mapping(eU16, Types::eUShort),
         "input: TIFF, uint16 voxels, voxel spacing 0.25 x 0.5 x 0.25",
         "0.25 0.5 0.25"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string input = file(c.file);
        ASSERT_TRUE(c.write(input, c.volume));
        const std::string output = file(std::string("model_") + c.file);
        std::vector<std::string> args = {"voxelize", input, "--output", output, "--name", "m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const LmTest::LmCommandOutcome result = run(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ("", result.err);

        const std::string expected = expectedVoxels(c.volume, c.mapping);
        const std::string reference = file(std::string("raw_") + c.file);
        voxelizeRaw(expected, c.volume.size, c.mapping.type, reference);
        const std::map<std::string, std::string> files = dataFiles(output);
        EXPECT_FALSE(files.empty());
        EXPECT_TRUE(files == dataFiles(reference));

        const std::pair<double, double> range = componentRange(expected, c.mapping.type);
        const std::string description = LmTest::readFile(output + "/m.xml");
        EXPECT_EQ(std::to_string(c.volume.size[0]) + " " + std::to_string(c.volume.size[1]) + " " +
                      std::to_string(c.volume.size[2]),
                  attribute(description, "volumeExtent"));
        EXPECT_EQ(c.spacing, attribute(description, "voxelSpacing"));
        double low = 0.0, high = 0.0;
        EXPECT_EQ(2, std::sscanf(attribute(description, "valueRanges").c_str(), "%lf %lf", &low, &high));
        EXPECT_EQ(range.first, low);
        EXPECT_EQ(range.second, high);
        EXPECT_NE(std::string::npos, result.out.find(std::string(c.input) + ", values ")) << result.out;
        EXPECT_EQ(run({"inspect", output + "/m.xml"}).status, 0);
    }
}

TEST_F(LumarithVoxelizeFormats, GridsBecomeTheVolumeOfTheirActiveBox)
{
    LmTest::LmTestGrid density;
    density.name = "density";
    density.background = 0.25;
    density.voxelSize = 0.5;
    density.voxels = {{{-2, 3, 1}, {1.5, 0, 0}}, {{4, -1, 6}, {-7.0, 0, 0}}, {{0, 0, 0}, {3.0, 0, 0}}};
    LmTest::LmTestGrid velocity = density;
    velocity.name = "velocity";
    velocity.kind = LmTest::LmTestGrid::eVec3;
    velocity.background = 0.0;
    velocity.voxels = {{{1, 1, 1}, {1.0, -2.0, 0.5}}, {{3, 2, 1}, {0.0, 4.0, 0.0}}};
    const std::string input = file("fields.vdb");
    ASSERT_TRUE(LmTest::writeVdbFile(input, {density, velocity}));

    // 7 x 5 x 7 voxels from (-2, -1, 0): the background, and three active ones.
    std::vector<float> densityVoxels(7 * 5 * 7, 0.25f);
    densityVoxels[(1 * 5 + 4) * 7 + 0] = 1.5f;
    densityVoxels[(6 * 5 + 0) * 7 + 6] = -7.0f;
    densityVoxels[(0 * 5 + 1) * 7 + 2] = 3.0f;
    const LmTest::LmCommandOutcome refused = run({"voxelize", input, "--output", file("out")});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("lumarith: " + input +
                  ": the file holds 2 grids (density, velocity): choose one, with --grid NAME\n",
              refused.err);
    EXPECT_FALSE(fs::exists(file("out")));

    const LmTest::LmCommandOutcome result =
        run({"voxelize", input, "--output", file("out"), "--grid", "density", "--name", "m"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("volume: 7 x 5 x 7 float, resolution 8")) << result.out;
    EXPECT_NE(std::string::npos,
              result.out.find("input: OpenVDB, float32 grid 'density' voxels, voxel spacing 0.5 x 0.5 x 0.5, "
                              "values -7 to 3\n"))
        << result.out;
    const unsigned int size[3] = {7, 5, 7};
    voxelizeRaw(std::string(reinterpret_cast<const char*>(densityVoxels.data()), densityVoxels.size() * 4),
                size, Types::eFloat, file("raw"));
    EXPECT_TRUE(dataFiles(file("out")).size() > 0 && dataFiles(file("out")) == dataFiles(file("raw")));
}

TEST_F(LumarithVoxelizeFormats, BadInputIsRefusedInOneLineAndLeavesNoModel)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> write; // the input's path
        std::vector<std::string> options;
        std::string reason; // after "lumarith: INPUT: "
    };
    const int64_t complexDims[8] = {3, 4, 4, 4, 1, 1, 1, 1};
    const int64_t hugeDims[8] = {3, 4, 9000, 4, 1, 1, 1, 1};
    const LmStoredVolume small = LmTest::makeStoredVolume(16, 12, 10, 1, 1, 2, false, true, 9);
    const std::vector<Case> cases = {
        {"truncated data",
         [&]()
         {
             LmTest::writeNifti(file("t.nii"), small, DT_INT16, LmTest::eNifti1);
             const std::string bytes = LmTest::readFile(file("t.nii"));
             LmTest::writeFile(file("t.nii"), bytes.substr(0, bytes.size() - 10));
             return file("t.nii");
         },
         {},
         "the file holds 3830 bytes of voxel data from byte 352 on, but the header gives 3840"},
        {"truncated compressed data",
         [&]()
         {
             LmTest::writeNifti(file("t.nii.gz"),
                                LmTest::makeStoredVolume(40, 40, 40, 1, 1, 4, true, true, 3), DT_FLOAT32,
                                LmTest::eNifti1);
             const std::string bytes = LmTest::readFile(file("t.nii.gz"));
             LmTest::writeFile(file("t.nii.gz"), bytes.substr(0, bytes.size() / 2));
             return file("t.nii.gz");
         },
         {},
         "the file ends after"},
        {"a header that lies about the size of its data file",
         [&]()
         {
             LmTest::writeNrrd(file("lie.nhdr"), small, nrrdTypeShort, false, false);
             const std::string bytes = LmTest::readFile(file("lie.raw"));
             LmTest::writeFile(file("lie.raw"), bytes.substr(0, 1000));
             return file("lie.nhdr");
         },
         {},
         "its data file './lie.raw' holds 1000 bytes of voxel data from byte 0 on, but the header gives "
         "3840"},
        {"complex voxels",
         [&]()
         {
             LmTest::writeNiftiHeader(file("c.nii"), complexDims, DT_COMPLEX64, 1);
             return file("c.nii");
         },
         {},
         "the file holds voxels of NIfTI type COMPLEX64 (complex numbers), which no model type keeps (uint8, "
         "int8, "
         "uint16, int16, uint32, int32, float32, float64, RGB24 and RGBA32 are read)"},
        {"64-bit integers",
         [&]()
         {
             LmTest::writeNrrd(file("l.nrrd"), LmTest::makeStoredVolume(4, 4, 4, 1, 1, 8, false, true, 1),
                               nrrdTypeLLong, false, false);
             return file("l.nrrd");
         },
         {},
         "the file holds voxels of NRRD type long long int (64-bit integers), which no model type keeps (8-, "
         "16- "
         "and 32-bit integers, float and double are read)"},
        {"dimensions over the limit",
         [&]()
         {
             LmTest::writeNiftiHeader(file("h.nii"), hugeDims, DT_UINT8, 2);
             return file("h.nii");
         },
         {},
         "the volume is 4 x 9000 x 4 voxels, over the limit of 8192 per axis"},
        {"TIFF pages of two sizes",
         [&]()
         {
             LmTest::writeTiffStack(file("p.tif"), small, SAMPLEFORMAT_INT, false, true, COMPRESSION_NONE, 5);
             return file("p.tif");
         },
         {},
         "page 5 is 16 x 11 pixels, page 0 16 x 12: the pages of a stack must have one size"},
        {"4-D without a volume",
         [&]()
         {
             LmTest::writeNifti(file("f.nii"), LmTest::makeStoredVolume(4, 4, 4, 6, 1, 2, false, true, 1),
                                DT_INT16, LmTest::eNifti1);
             return file("f.nii");
         },
         {},
         "the file holds 6 volumes along its time dimension (dim[4] = 6): choose one, 0 to 5, with --volume "
         "T"},
        {"a size that contradicts the header",
         [&]()
         {
             LmTest::writeNifti(file("s.nii"), small, DT_INT16, LmTest::eNifti1);
             return file("s.nii");
         },
         {"--size", "16", "12", "11"},
         "--size 16 12 11 contradicts the header: the volume is 16 x 12 x 10 voxels"},
        {"a type without a range",
         [&]()
         {
             LmTest::writeNifti(file("s.nii"), small, DT_INT16, LmTest::eNifti1);
             return file("s.nii");
         },
         {"--type", "uint8"},
         "the file's int16 values are kept as float; --type uchar needs --range MIN MAX"},
        {"a range of a raw volume",
         [&]()
         {
             LmTest::writeFile(file("v_4x4x4_uint8.raw"), std::string(64, '\x07'));
             return file("v_4x4x4_uint8.raw");
         },
         {"--range", "0", "10"},
         "a raw volume takes no --range (NIfTI, NRRD, TIFF and OpenVDB files do)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string input = c.write();
        const std::string output = file("models");
        std::vector<std::string> args = {"voxelize", input, "--output", output};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const LmTest::LmCommandOutcome result = run(args);
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("", result.out.substr(0, result.out.find("padding ")));
        const std::string prefix = "lumarith: " + input + ": " + c.reason;
        EXPECT_EQ(prefix, result.err.substr(0, prefix.size())) << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        EXPECT_TRUE(!fs::exists(output) || listDirectory(output).empty());
    }
}

} // namespace
