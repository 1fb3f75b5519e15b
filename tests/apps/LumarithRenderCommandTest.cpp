// lumarith render on generated models: the picture against the analytic projection of the sphere, transfer
// functions, levels, determinism, and refusals that leave no image behind.

#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>
#include <tests/apps/LmCommandTest.h>
#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmTempDir.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
typedef LmTest::LmCommandOutcome Outcome;

struct Image
{
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<uint8_t> rgba; // row 0 at the top

    const uint8_t* pixel(unsigned int pX, unsigned int pRow) const
    {
        return &rgba[(size_t(pRow) * width + pX) * 4];
    }
};

bool readPng(const std::string& pPath, Image& pImage)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, pPath.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    pImage.width = image.width;
    pImage.height = image.height;
    pImage.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pImage.rgba.data(), 0, nullptr) != 0;
}

// The generated sphere's shell ends at 0.96 of half the cube: radius 0.48 in the unit cube.
const double cSphereRadius = 0.48;
const unsigned int cSphereResolution = 256;
const int cImageSize = 96;
const double cFov = 30.0;
// The camera of every silhouette test: on the -y side, two units from the centre, z up.
const double cEyeDistance = 2.0;
const std::vector<std::string> cCamera = {
    "--eye", "0.5",   "-1.5", "0.5",    "--target", "0.5", "0.5",          "0.5", "--up", "0",  "0",
    "1",     "--fov", "30",   "--size", "96",       "96",  "--background", "0.2", "0.4",  "0.6"};
const uint8_t cBackground[4] = {51, 102, 153, 255};
// Any value above zero is opaque white.
const char* const cOpaqueTransfer = "# value r g b a\n0 1 1 1 0\n0.002 1 1 1 1\n1 1 1 1 1\n";

class LumarithRenderGLTest : public LmTest::LmCommandTest
{
protected:
    // A 256³ hollow sphere, voxelized into six levels.
    std::string makeSphere()
    {
        const std::string raw = file("ball_256x256x256_uint8.raw");
        generate("sphere", cSphereResolution, "uchar", raw);
        const Outcome result = run({"voxelize", raw, "--output", file("model")});
        EXPECT_EQ(result.status, 0) << result.err;
        return file("model/ball.xml");
    }

    std::string transfer(const std::string& pName, const std::string& pText)
    {
        const std::string path = file(pName);
        EXPECT_TRUE(LmTest::writeFile(path, pText));
        return path;
    }

    Outcome render(const std::string& pModel, const std::string& pOutput,
                   const std::vector<std::string>& pArgs)
    {
        std::vector<std::string> args = {"render", pModel, "--output", pOutput};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        return run(args);
    }

    Image renderSphere(const std::string& pModel, const std::vector<std::string>& pArgs)
    {
        std::vector<std::string> args = cCamera;
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        const std::string output = file("sphere.png");
        const Outcome result = render(pModel, output, args);
        EXPECT_EQ(result.status, 0) << result.err;
        Image image;
        EXPECT_TRUE(readPng(output, image)) << output;
        EXPECT_EQ(image.width, unsigned(cImageSize));
        EXPECT_EQ(image.height, unsigned(cImageSize));
        return image;
    }

    // A 64³ model of the generated pShape in channels of pType, made on first use; empty if it fails.
    std::string smallModel(const std::string& pShape, const std::string& pType)
    {
        const std::string directory = file(pShape + "_" + pType);
        if (!fs::exists(directory))
        {
            const std::string raw = file(pShape + "_64x64x64_" + pType + ".raw");
            generate(pShape, 64, pType, raw);
            const Outcome voxelized = run({"voxelize", raw, "--output", directory, "--name", "m"});
            EXPECT_EQ(voxelized.status, 0) << voxelized.err;
            if (voxelized.status != 0)
                return std::string();
        }
        return directory + "/m.xml";
    }

    // The image's bytes as render writes them with pArgs; empty if it fails.
    std::string renderedBytes(const std::string& pModel, const std::vector<std::string>& pArgs)
    {
        const std::string output = file("look.png");
        const Outcome result = render(pModel, output, pArgs);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.status == 0 ? LmTest::readFile(output) : std::string();
    }

    // Distance from the sphere's centre to the primary ray of a pixel: the camera looks along +y, so a pixel
    // (x, row) looks along (u, d, v) with u, v its offsets from the image centre and d the view-plane
    // distance in pixels.
    static double rayDistance(unsigned int pX, unsigned int pRow)
    {
        const double half = 0.5 * cImageSize;
        const double d = half / std::tan(0.5 * cFov * M_PI / 180.0);
        const double u = pX + 0.5 - half, v = half - pRow - 0.5;
        const double length = std::sqrt(u * u + d * d + v * v);
        const double along = cEyeDistance * d / length;
        return std::sqrt(cEyeDistance * cEyeDistance - along * along);
    }

    // Width of one pixel at the sphere's distance.
    static double pixelSize()
    {
        return cEyeDistance * std::tan(0.5 * cFov * M_PI / 180.0) / (0.5 * cImageSize);
    }

    static bool isBackground(const Image& pImage, unsigned int pX, unsigned int pRow)
    {
        return std::memcmp(pImage.pixel(pX, pRow), cBackground, 4) == 0;
    }

    // Every pixel whose ray passes farther than pOutside from the centre is exactly the background, and every
    // one nearer than pInside is not.
    static void expectDisc(const Image& pImage, double pInside, double pOutside)
    {
        unsigned int inside = 0, outside = 0;
        for (unsigned int row = 0; row < pImage.height; ++row)
            for (unsigned int x = 0; x < pImage.width; ++x)
            {
                const double distance = rayDistance(x, row);
                if (distance > pOutside)
                {
                    ++outside;
                    EXPECT_TRUE(isBackground(pImage, x, row))
                        << "pixel " << x << ", " << row << " at " << distance;
                }
                else if (distance < pInside)
                {
                    ++inside;
                    EXPECT_FALSE(isBackground(pImage, x, row))
                        << "pixel " << x << ", " << row << " at " << distance;
                }
            }
        // Both regions cover most of the image, so the checks above have something to check.
        EXPECT_GT(inside, 1000u);
        EXPECT_GT(outside, 1000u);
    }
};

TEST_F(LumarithRenderGLTest, SilhouetteOfTheSphereIsItsProjection)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    const Image image = renderSphere(model, {"--transfer", transfer("opaque.tf", cOpaqueTransfer)});
    // Beyond the last voxel centre a trilinear sample reaches at most half a voxel diagonal on each side.
    const double support = std::sqrt(3.0) / cSphereResolution;
    expectDisc(image, cSphereRadius - pixelSize(), cSphereRadius + pixelSize() + support);
}

TEST_F(LumarithRenderGLTest, CoarserLevelsKeepTheSilhouetteWithinTheirVoxelSize)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    const std::string opaque = transfer("opaque.tf", cOpaqueTransfer);
    for (int level : {4, 3, 2})
    {
        SCOPED_TRACE("level " + std::to_string(level));
        const Image image = renderSphere(model, {"--transfer", opaque, "--level", std::to_string(level)});
        const double voxel = std::sqrt(3.0) / (8 << level);
        expectDisc(image, cSphereRadius - pixelSize() - voxel, cSphereRadius + pixelSize() + voxel);
    }
}

TEST_F(LumarithRenderGLTest, ATransparentValueRangeDisappears)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    // The shell's density rises from its outer face to its middle; values up to 0.75 lie in its outer
    // layer, beyond radius 0.4275, and in the matching inner layer.
    const std::string model = makeSphere();
    const Image opaque = renderSphere(model, {"--transfer", transfer("opaque.tf", cOpaqueTransfer)});
    const Image core = renderSphere(
        model, {"--transfer", transfer("core.tf", "0 1 1 1 0\n0.75 1 1 1 0\n0.751 1 1 1 1\n1 1 1 1 1\n")});
    const double support = std::sqrt(3.0) / cSphereResolution;
    const double coreRadius = 0.4275;
    unsigned int ring = 0;
    for (unsigned int row = 0; row < core.height; ++row)
        for (unsigned int x = 0; x < core.width; ++x)
        {
            const double distance = rayDistance(x, row);
            if (distance > coreRadius + pixelSize() + support && distance < cSphereRadius - pixelSize())
            {
                ++ring;
                EXPECT_FALSE(isBackground(opaque, x, row));
                EXPECT_TRUE(isBackground(core, x, row)) << "pixel " << x << ", " << row;
            }
        }
    EXPECT_GT(ring, 100u);
    expectDisc(core, coreRadius - pixelSize(), coreRadius + pixelSize() + support);
}

TEST_F(LumarithRenderGLTest, ImagesAreTheSameForEveryRunAndThreadCount)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    std::vector<std::string> images;
    for (const char* threads : {"1", "3", "16", ""})
    {
        const std::string output = file(std::string("t") + threads + ".png");
        std::vector<std::string> args = {"--size", "80", "60"};
        if (*threads != '\0')
            args.insert(args.end(), {"--threads", threads});
        const Outcome result = render(model, output, args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("image: " + output + "\n", 0), 0u) << result.out;
        images.push_back(LmTest::readFile(output));
    }
    Image image;
    ASSERT_TRUE(readPng(file("t1.png"), image));
    EXPECT_EQ(image.width, 80u);
    EXPECT_EQ(image.height, 60u);
    // The library's own lines show only with --verbose, before the command's result.
    const Outcome verbose = render(model, file("verbose.png"), {"--size", "80", "60", "--verbose"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.out.find("bindToTextureReference : transferFunctionTexture\n"), std::string::npos)
        << verbose.out;
    EXPECT_NE(verbose.out.find("\nimage: " + file("verbose.png") + "\n"), std::string::npos) << verbose.out;
    images.push_back(LmTest::readFile(file("verbose.png")));
    for (size_t i = 1; i < images.size(); ++i)
        EXPECT_EQ(images[i], images[0]) << "run " << i;
    // The default camera frames the model: the corners show the background, the centre does not.
    const uint8_t* corner = image.pixel(0, 0);
    EXPECT_EQ(std::memcmp(corner, image.pixel(79, 59), 4), 0);
    EXPECT_NE(std::memcmp(corner, image.pixel(40, 30), 4), 0);
    EXPECT_EQ(corner[3], 255);
}

TEST_F(LumarithRenderGLTest, PixelsOfRaysThatMissTheModelAreTheBackground)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    // Looking away from the model.
    const Outcome result = render(model, file("away.png"),
                                  {"--eye", "0.5", "-1.5", "0.5", "--target", "0.5", "-3", "0.5", "--size",
                                   "32", "32", "--background", "0.2", "0.4", "0.6"});
    ASSERT_EQ(result.status, 0) << result.err;
    Image image;
    ASSERT_TRUE(readPng(file("away.png"), image));
    for (unsigned int row = 0; row < image.height; ++row)
        for (unsigned int x = 0; x < image.width; ++x)
            ASSERT_TRUE(isBackground(image, x, row)) << x << ", " << row;
}

TEST_F(LumarithRenderGLTest, AnInconsistentModelGivesTheInspectFaultAndNoImage)
{
    const std::string model = makeSphere();
    const std::string nodes = file("model/ball_BR8_B1_L5.nodes");
    const std::string bricks = file("model/ball_BR8_B1_L5_C0_uchar.bricks");
    const uintmax_t brickBytes = fs::file_size(bricks);
    const struct
    {
        const char* name;
        std::function<void()> corrupt;
        std::string fault;
    } cases[] = {
        {"truncated brick file", [&]() { fs::resize_file(bricks, fs::file_size(bricks) - 1000); },
         file("model/ball_BR8_B1_L5_C0_uchar.bricks") + ": " + std::to_string(brickBytes - 1000) +
             " bytes, expected " + std::to_string(brickBytes)},
        {"bad node word",
         [&]()
         {
             std::string words = LmTest::readFile(nodes);
             words[3] = '\xc0';
             LmTest::writeFile(nodes, words);
         },
         file("model/ball_BR8_B1_L5.nodes") + ": 1 node word with bit 31 set (first: 0xc"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string original = LmTest::readFile(nodes);
        const std::string originalBricks = LmTest::readFile(bricks);
        c.corrupt();
        const Outcome inspected = run({"inspect", model});
        const Outcome rendered = render(model, file("out/image.png"), {});
        fs::create_directories(file("out"));
        const Outcome result = render(model, file("out/image.png"), {});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(inspected.status, 1);
        EXPECT_NE(result.err.find("lumarith: " + c.fault), std::string::npos) << result.err;
        // The same fault lines as inspect, and nothing else.
        EXPECT_EQ(result.err, inspected.err);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(fs::is_empty(file("out"))) << "no image and no temporary file";
        EXPECT_EQ(rendered.status, 1);
        LmTest::writeFile(nodes, original);
        LmTest::writeFile(bricks, originalBricks);
    }
}

TEST_F(LumarithRenderGLTest, BadInputGetsOneMessageAndLeavesNoImage)
{
    const std::string model = makeSphere();
    fs::create_directories(file("out"));
    const std::string output = file("out/image.png");
    ASSERT_TRUE(LmTest::writeFile(file("notxml.xml"), "this is not XML"));
    const struct
    {
        std::vector<std::string> args;
        std::string message;
        std::string model = "";
        std::string output = "";
    } cases[] = {
        {{}, file("none.xml") + ": no such file", file("none.xml")},
        {{},
         file("notxml.xml") + ": not a model description (XML ERROR Failed to load file " +
             file("notxml.xml") + ")",
         file("notxml.xml")},
        {{"--level", "6"}, "--level 6 does not exist: the model has levels 0 to 5"},
        {{"--level", "-1"}, "--level -1 does not exist: the model has levels 0 to 5"},
        {{"--size", "0", "64"}, "--size 0 is out of range (1 to 16384 pixels per axis)"},
        {{"--size", "64", "16385"}, "--size 16385 is out of range (1 to 16384 pixels per axis)"},
        {{"--fov", "0"}, "--fov 0 is out of range (0.01 to less than 180 degrees)"},
        {{"--fov", "1e-320"}, "--fov 9.99989e-321 is out of range (0.01 to less than 180 degrees)"},
        {{"--fov", "180"}, "--fov 180 is out of range (0.01 to less than 180 degrees)"},
        {{"--fov", "nan"}, "--fov nan is not a finite number"},
        {{"--background", "0", "1.5", "0"}, "--background 1.5 is out of range (0 to 1)"},
        {{"--threads", "0"}, "--threads 0 is out of range (1 to 1024)"},
        {{"--threads", "-1"}, "--threads -1 is out of range (1 to 1024)"},
        {{"--eye", "0.5", "0.5", "0.5"},
         "no view: --eye and --target must differ, and --up must not lie along the view direction"},
        {{"--eye", "0.5", "0.5", "3", "--up", "0", "0", "1"},
         "no view: --eye and --target must differ, and --up must not lie along the view direction"},
        {{"--transfer", file("none.tf")}, file("none.tf") + ": no such file"},
        {{"--colormap", "jet"}, "--colormap jet is not a colormap (grey, bone, hot, cool-warm, viridis)"},
        {{"--transfer", file("out")}, file("out") + ": not a regular file"},
        {{},
         file("missing/image.png") + ": cannot create: No such file or directory",
         "",
         file("missing/image.png")},
        {{}, file("out") + ": exists and is not a regular file", "", file("out")},
    };
    for (const auto& c : cases)
    {
        const std::string target = c.output.empty() ? output : c.output;
        SCOPED_TRACE(c.message);
        const Outcome result = render(c.model.empty() ? model : c.model, target, c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(fs::is_empty(file("out"))) << "no image and no temporary file";
    }
    // A missing level file is what inspect finds.
    fs::remove(file("model/ball_BR8_B1_L3_C0_uchar.bricks"));
    const Outcome missing = render(model, output, {});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "lumarith: " + file("model/ball_BR8_B1_L3_C0_uchar.bricks") + ": missing\n");
    EXPECT_TRUE(fs::is_empty(file("out")));
}

TEST_F(LumarithRenderGLTest, TransferFilesThatDoNotParseNameTheLineAndTheReason)
{
    const std::string model = makeSphere();
    const struct
    {
        std::string text;
        std::string reason;
    } cases[] = {
        {"0 0 0 0 0\n1 1 1 1\n", "2: expected 5 numbers (value r g b a), found 4 fields"},
        {"# only a comment\n\n", " no control point (each line holds value r g b a)"},
        {"0 0 0 0 0\n0.5 0 zero 0 0\n", "2: g 'zero' is not a number"},
        {"0 0 0 0 0 # fine\n\n0.5, 1, 1, 1, 1.5\n", "3: a 1.5 is outside [0, 1]"},
        {"0.5 0 0 0 0\n0.5 1 1 1 1\n", "2: value 0.5 is not above the value of the point before it"},
        {"0 0 0 0 0\n1 inf 0 0 0\n", "2: r 'inf' is not a number"},
        {"", " no control point (each line holds value r g b a)"},
        {std::string("0 0 0 0 0\n1 1 1 1 1\0 9\n", 22), "2: holds a NUL byte, which is no text"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = transfer("bad.tf", c.text);
        const Outcome result = render(model, file("image.png"), {"--transfer", path});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + path + ":" + c.reason + "\n");
        EXPECT_FALSE(fs::exists(file("image.png")));
    }
}

TEST_F(LumarithRenderGLTest, StatsHoldTheFrameTimedByTheMonitor)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    fs::create_directories(file("out"));
    const Outcome result =
        render(model, file("out/image.png"), {"--size", "64", "48", "--stats", file("out/frame.csv")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(listDirectory(file("out")), (std::set<std::string>{"frame.csv", "image.png"}));
    const std::string text = LmTest::readFile(file("out/frame.csv"));
    ASSERT_EQ(text.rfind("frame;\"cpmApplicationDefaultFrameEvent (CPU)\";", 0), 0u) << text.substr(0, 200);
    const std::string::size_type headerEnd = text.find('\n');
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string line = text.substr(headerEnd + 1);
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one frame";
    std::vector<double> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ';');)
        fields.push_back(std::stod(field));
    ASSERT_EQ(fields.size(), 226u);
    EXPECT_EQ(fields[0], 0.0) << "the first frame";
    // Host time of the frame and of the ray map, mapping, kernel and unmapping; none for an event that did
    // not run (the cache's clear).
    for (int event : {0, 14, 63, 72, 74})
        EXPECT_GT(fields[1 + event], 0.0) << "event " << event;
    EXPECT_EQ(fields[1 + 6], 0.0);
    EXPECT_GE(fields[1], fields[1 + 63]) << "the frame holds the kernel";

    // A statistics file that cannot be written is refused before any work, and leaves no image.
    const Outcome refused =
        render(model, file("out/second.png"), {"--stats", file("missing/frame.csv"), "--size", "8", "8"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "lumarith: " + file("missing/frame.csv") + ": cannot create: No such file or directory\n");
    EXPECT_EQ(listDirectory(file("out")), (std::set<std::string>{"frame.csv", "image.png"}));
}

TEST_F(LumarithRenderGLTest, AFailedWriteKeepsThePreviousImage)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = makeSphere();
    const std::string output = file("out/image.png");
    fs::create_directories(file("out"));
    ASSERT_TRUE(LmTest::writeFile(output, "the previous image"));
    const Outcome result = run({"render", model, "--output", output, "--size", "64", "64"}, 200);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "lumarith: " + output + ": cannot write: File too large\n");
    EXPECT_EQ(LmTest::readFile(output), "the previous image");
    EXPECT_EQ(listDirectory(file("out")), std::set<std::string>{"image.png"});
}

// The pixels of small fixed renders, pinned: a faster kernel must draw every byte as before. The pinned
// images are those of the kernel whose silhouettes, transparent ranges and levels the tests above check. The
// two sphere renders of the finest level were pinned again when samples within half a voxel of an empty
// node began to read the bricks beside it (a few pixels one byte brighter). They were pinned with the
// defaults of the time, which --no-shade --colormap grey keeps; the last three pin the shaded default look.
TEST_F(LumarithRenderGLTest, FixedRendersKeepTheirPixels)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    struct Case
    {
        const char* shape;
        const char* type;
        std::vector<std::string> args;
        uint64_t pixelHash;
    };
    // The look of the first renders, before shading and the bone map became the default.
    const std::vector<std::string> grey = {"--no-shade", "--colormap", "grey"};
    const auto with = [](std::vector<std::string> pArgs, const std::vector<std::string>& pMore)
    {
        pArgs.insert(pArgs.end(), pMore.begin(), pMore.end());
        return pArgs;
    };
    const std::vector<Case> cases = {
        {"sphere", "uchar", with({"--size", "64", "48"}, grey), 0x1d3a4b1bdab95ddfull},
        {"sphere",
         "uchar",
         {"--size", "64", "48", "--colormap", "grey", "--no-shade"},
         0x1d3a4b1bdab95ddfull},
        {"sphere", "uchar", with({"--size", "64", "48", "--level", "1"}, grey), 0xa57df63ac2a4620cull},
        {"sphere", "uchar", with({"--size", "40", "40", "--eye", "0.5", "-0.2", "0.7", "--fov", "70"}, grey),
         0xc083e570256abdc9ull},
        {"noise", "uchar", with({"--size", "64", "48"}, grey), 0x089f6e698f213ef8ull},
        {"noise", "ushort", with({"--size", "64", "48", "--threads", "3"}, grey), 0x42c7a34b20e7e483ull},
        {"noise", "float", with({"--size", "64", "48"}, grey), 0xc3dcc6cfe80730c5ull},
        // The default look: the bone map, shaded.
        {"sphere", "uchar", {"--size", "64", "48"}, 0x25b5a7be9d3aac9cull},
        {"noise", "uchar", {"--size", "64", "48", "--level", "2"}, 0xc7403501809b290aull},
        {"noise", "float", {"--size", "64", "48", "--colormap", "viridis"}, 0x79bab1cc9d9fc240ull},
    };
    for (const Case& c : cases)
    {
        std::string trace = std::string(c.shape) + " " + c.type;
        for (const std::string& arg : c.args)
            trace += " " + arg;
        SCOPED_TRACE(trace);
        const std::string description = smallModel(c.shape, c.type);
        ASSERT_FALSE(description.empty());
        const std::string output = file("pinned.png");
        const Outcome result = render(description, output, c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        Image image;
        ASSERT_TRUE(readPng(output, image));
        // A pinned blank image would pin nothing: the model shows.
        const uint8_t* corner = image.pixel(0, 0);
        size_t model = 0;
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            model += std::memcmp(&image.rgba[i], corner, 4) != 0;
        EXPECT_GT(model, image.rgba.size() / 4 / 10);
        // FNV-1a over the RGBA bytes, rows from the top.
        uint64_t hash = 14695981039346656037ull;
        for (const uint8_t byte : image.rgba)
            hash = (hash ^ byte) * 1099511628211ull;
        EXPECT_EQ(hash, c.pixelHash) << std::hex << hash;
    }
}

// The default look stands for --shade --colormap bone, and --no-shade --colormap grey is the look the
// defaults had before, the grey ramp of LmTransferFunctionText unshaded: the same bytes as that ramp read
// from a file.
TEST_F(LumarithRenderGLTest, TheDefaultLookIsTheShadedBoneMapAndGreyUnshadedTheFormerOne)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string ramp = transfer("ramp.tf", "0 0.3 0.3 0.3 0\n1 1 1 1 0.1\n");
    for (const char* shape : {"sphere", "noise"})
        for (const char* type : {"uchar", "float"})
        {
            SCOPED_TRACE(std::string(shape) + " " + type);
            const std::string model = smallModel(shape, type);
            ASSERT_FALSE(model.empty());
            const std::vector<std::string> size = {"--size", "48", "40"};
            const auto look = [&](const std::vector<std::string>& pArgs)
            {
                std::vector<std::string> args = size;
                args.insert(args.end(), pArgs.begin(), pArgs.end());
                return renderedBytes(model, args);
            };
            const std::string standard = look({});
            ASSERT_FALSE(standard.empty());
            EXPECT_EQ(standard, look({"--shade", "--colormap", "bone"}));
            EXPECT_EQ(standard, look({"--colormap", "bone"}));
            EXPECT_EQ(standard, look({"--shade"}));
            const std::string former = look({"--no-shade", "--colormap", "grey"});
            EXPECT_EQ(former, look({"--no-shade", "--transfer", ramp}));
            // Each of the two choices shows in the picture.
            EXPECT_NE(standard, former);
            EXPECT_NE(standard, look({"--no-shade"}));
            EXPECT_NE(standard, look({"--colormap", "grey"}));
        }
}

namespace
{
// Where an image differs from its corner's colour: the box of those pixels and how far they differ in all.
struct Coverage
{
    unsigned int left = ~0u, right = 0, top = ~0u, bottom = 0;
    uint64_t difference = 0;
};

Coverage coverageOf(const Image& pImage)
{
    Coverage coverage;
    const uint8_t* corner = pImage.pixel(0, 0);
    for (unsigned int row = 0; row < pImage.height; ++row)
        for (unsigned int x = 0; x < pImage.width; ++x)
        {
            const uint8_t* pixel = pImage.pixel(x, row);
            uint64_t difference = 0;
            for (int c = 0; c < 3; ++c)
                difference += static_cast<uint64_t>(std::abs(int(pixel[c]) - int(corner[c])));
            if (difference == 0)
                continue;
            coverage.difference += difference;
            coverage.left = std::min(coverage.left, x);
            coverage.right = std::max(coverage.right, x);
            coverage.top = std::min(coverage.top, row);
            coverage.bottom = std::max(coverage.bottom, row);
        }
    return coverage;
}
} // namespace

// A model of a volume file draws its volume, framed, in the proportions of its voxels, with its value range
// over the transfer function; the same files without the attributes draw as models always did: the padded
// cube's corner, saturated.
TEST_F(LumarithRenderGLTest, AVolumeFileModelIsFramedInItsProportionsOverItsValueRange)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    // 48 x 32 x 8 voxels four times as deep as wide: a 48 x 32 x 32 block, values 20 to 4000.
    LmTest::LmStoredVolume volume;
    volume.size[0] = 48;
    volume.size[1] = 32;
    volume.size[2] = 8;
    volume.componentBytes = 2;
    for (unsigned int z = 0; z < 8; ++z)
        for (unsigned int y = 0; y < 32; ++y)
            for (unsigned int x = 0; x < 48; ++x)
            {
                const int16_t value = static_cast<int16_t>(20 + 80 * x + 10 * z);
                volume.bytes.append(reinterpret_cast<const char*>(&value), 2);
            }
    ASSERT_TRUE(LmTest::writeNifti(file("block.nii"), volume, DT_INT16, LmTest::eNifti1));
    std::string description = LmTest::readFile(file("block.nii"));
    const Outcome voxelized = run({"voxelize", file("block.nii"), "--output", file("block")});
    ASSERT_EQ(voxelized.status, 0) << voxelized.err;
    // The writer's spacing is 0.5 x 0.75 x 2: make it 1 x 1 x 4 in the description, as for a CT.
    description = LmTest::readFile(file("block/block.xml"));
    const std::string spacing = "voxelSpacing=\"0.5 0.75 2\"";
    ASSERT_NE(std::string::npos, description.find(spacing)) << description;
    description.replace(description.find(spacing), spacing.size(), "voxelSpacing=\"1 1 4\"");
    ASSERT_TRUE(LmTest::writeFile(file("block/block.xml"), description));

    // The grey ramp, unshaded: every value of the block shows, its least too.
    const std::vector<std::string> args = {"--size", "64", "64", "--no-shade", "--colormap", "grey"};
    const auto draw = [&](const std::vector<std::string>& pMore)
    {
        std::vector<std::string> all = args;
        all.insert(all.end(), pMore.begin(), pMore.end());
        const std::string output = file("block.png");
        const Outcome result = render(file("block/block.xml"), output, all);
        EXPECT_EQ(result.status, 0) << result.err;
        Image image;
        EXPECT_TRUE(readPng(output, image));
        return image;
    };
    const Coverage framed = coverageOf(draw({}));
    ASSERT_GT(framed.difference, 0u);
    // Centred, and filling a good part of the image.
    EXPECT_NEAR(32.0, 0.5 * (framed.left + framed.right), 3.0);
    EXPECT_NEAR(32.0, 0.5 * (framed.top + framed.bottom), 3.0);
    EXPECT_GT(framed.right - framed.left, 32u);
    // The values span the whole ramp: a range ten times as wide draws a fainter block.
    const Coverage faint = coverageOf(draw({"--range", "0", "40000"}));
    EXPECT_LT(faint.difference, framed.difference);

    // Without the attributes: the 48 x 32 x 8 corner of a 64³ cube, drawn as stored floats.
    for (const std::string name : {"volumeExtent", "voxelSpacing", "valueRanges"})
    {
        const std::string::size_type at = description.find(" " + name + "=\"");
        ASSERT_NE(std::string::npos, at) << name;
        description.erase(at, description.find('"', at + name.size() + 3) + 1 - at);
    }
    ASSERT_TRUE(LmTest::writeFile(file("block/block.xml"), description));
    const Coverage corner = coverageOf(draw({}));
    EXPECT_GT(std::abs(0.5 * (corner.left + corner.right) - 32.0) +
                  std::abs(0.5 * (corner.top + corner.bottom) - 32.0),
              6.0);
}

} // namespace
