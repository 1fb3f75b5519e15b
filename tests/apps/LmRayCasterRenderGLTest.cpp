// The ray caster through the render pipeline, in process: the two compositors, SSE2 and scalar, on the
// pinned renders of the command tests (the same image to the bit, and the pinned one), the empty-space skip
// against the march that takes every sample, and a sparse model against a dense copy of its volume.

#include <tests/apps/LmCommandTest.h>
#include <tests/apps/LmInProcessRender.h>
#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmRayCastCases.h>

#include <cuda_runtime.h> // make_float4

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

struct PinnedRender
{
    const char* shape;
    const char* type;
    unsigned int width;
    unsigned int height;
    int level; // -1: the finest
    bool framing;
    LmApp::LmVec3 eye;
    float fov;
    unsigned int threads;
    uint64_t pixelHash;
};

// The renders that LumarithRenderGLTest.FixedRendersKeepTheirPixels pins, by their options.
const PinnedRender cPinned[] = {
    {"sphere", "uchar", 64, 48, -1, true, {}, 40.0f, 0, 0x1d3a4b1bdab95ddfull},
    {"sphere", "uchar", 64, 48, 1, true, {}, 40.0f, 0, 0xa57df63ac2a4620cull},
    {"sphere", "uchar", 40, 40, -1, false, {0.5f, -0.2f, 0.7f}, 70.0f, 0, 0xc083e570256abdc9ull},
    {"noise", "uchar", 64, 48, -1, true, {}, 40.0f, 0, 0x089f6e698f213ef8ull},
    {"noise", "ushort", 64, 48, -1, true, {}, 40.0f, 3, 0x42c7a34b20e7e483ull},
    {"noise", "float", 64, 48, -1, true, {}, 40.0f, 0, 0xc3dcc6cfe80730c5ull},
};

class LmRayCasterRenderGLTest : public LmTest::LmCommandTest
{
protected:
    // The 64³ volume of a generated shape voxelized as the command tests do it.
    std::string model(const std::string& pShape, const std::string& pType)
    {
        const std::string directory = file(pShape + "_" + pType);
        if (!fs::exists(directory))
        {
            const std::string raw = file(pShape + "_64x64x64_" + pType + ".raw");
            generate(pShape, 64, pType, raw);
            const LmTest::LmCommandOutcome voxelized =
                run({"voxelize", raw, "--output", directory, "--name", "m"});
            EXPECT_EQ(voxelized.status, 0) << voxelized.err;
        }
        return directory + "/m.xml";
    }
};

TEST_F(LmRayCasterRenderGLTest, ScalarAndSse2CompositorsDrawThePinnedImagesToTheBitLitOrNot)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the pipeline renders on the device
    for (const PinnedRender& c : cPinned)
    {
        SCOPED_TRACE(std::string(c.shape) + " " + c.type + " level " + std::to_string(c.level));
        LmTest::LmInProcessView view;
        view.model = model(c.shape, c.type);
        view.width = c.width;
        view.height = c.height;
        view.level = c.level;
        view.framing = c.framing;
        view.eye = c.eye;
        view.fov = c.fov;
        view.threads = c.threads;
        std::vector<LmTest::LmInProcessFrame> frames(4);
        frames[0].edit = [](LmApp::LmRayCastScene& pScene) { pScene.compositor = LmApp::eCompositorFastest; };
        frames[1].edit = [](LmApp::LmRayCastScene& pScene) { pScene.compositor = LmApp::eCompositorScalar; };
        frames[2].edit = [](LmApp::LmRayCastScene& pScene)
        {
            pScene.compositor = LmApp::eCompositorFastest;
            pScene.shading = LmApp::headlightShading();
        };
        frames[3].edit = [](LmApp::LmRayCastScene& pScene)
        {
            pScene.compositor = LmApp::eCompositorScalar;
            pScene.shading = LmApp::headlightShading();
        };
        std::string error;
        ASSERT_TRUE(LmTest::renderInProcess(view, frames, error)) << error;
        ASSERT_EQ(frames[0].rgba.size(), size_t(c.width) * c.height * 4);
        EXPECT_EQ(LmTest::pixelHash(frames[0].rgba), c.pixelHash)
            << std::hex << LmTest::pixelHash(frames[0].rgba);
        // Each lane of the SSE2 compositor does the scalar code's operations in the scalar code's order.
        EXPECT_TRUE(frames[1].rgba == frames[0].rgba) << "the scalar compositor draws another image";
        // Lit, too; and the light shows.
        EXPECT_TRUE(frames[3].rgba == frames[2].rgba) << "the scalar compositor lights another image";
        EXPECT_FALSE(frames[2].rgba == frames[0].rgba);
    }
}

// The largest difference between two images of the same size, in bytes.
int largestDifference(const std::vector<uint8_t>& pA, const std::vector<uint8_t>& pB)
{
    int largest = 0;
    for (size_t i = 0; i < pA.size() && i < pB.size(); ++i)
        largest = std::max(largest, std::abs(int(pA[i]) - int(pB[i])));
    return pA.size() == pB.size() ? largest : 256;
}

TEST_F(LmRayCasterRenderGLTest, SkippingEmptySpaceKeepsTheImageOfAFog)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the pipeline renders on the device
    // Value 0 faintly opaque: empty space must show as much fog as the bricks' own zero voxels. A skipped
    // run is composited in closed form, whose rounding may move a byte by one.
    const std::vector<LmApp::LmControlPoint> fog = LmTest::fogTransfer();
    const struct
    {
        const char* shape;
        int level;
    } cases[] = {{"sphere", -1}, {"sphere", 1}, {"noise", -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.shape) + " level " + std::to_string(c.level));
        LmTest::LmInProcessView view;
        view.model = model(c.shape, "uchar");
        view.level = c.level;
        view.transfer = fog;
        std::vector<LmTest::LmInProcessFrame> frames(2);
        frames[1].edit = [](LmApp::LmRayCastScene& pScene) { pScene.everySample = true; };
        std::string error;
        ASSERT_TRUE(LmTest::renderInProcess(view, frames, error)) << error;
        EXPECT_LE(largestDifference(frames[0].rgba, frames[1].rgba), 1);
    }
}

// Three blobs of different sizes in a 64³ volume, x fastest; most of its 8³ nodes are empty.
std::string blobVolume()
{
    const LmTest::LmBlob blobs[] = {
        {17.0, 18.0, 16.5, 12.0}, {46.0, 25.0, 42.0, 7.0}, {31.0, 50.5, 19.0, 4.5}};
    std::string volume(64 * 64 * 64, '\0');
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                volume[(size_t(z) * 64 + y) * 64 + x] = char(LmTest::blobVoxel(blobs, x, y, z));
    return volume;
}

void appendWord(std::string& pBytes, uint32_t pWord)
{
    for (int i = 0; i < 4; ++i)
        pBytes += char((pWord >> (8 * i)) & 0xff);
}

TEST_F(LmRayCasterRenderGLTest, ASparseModelLooksAsADenseCopyOfItsVolume)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the pipeline renders on the device
    const std::string volume = blobVolume();
    ASSERT_TRUE(LmTest::writeFile(file("blobs_64x64x64_uint8.raw"), volume));
    const LmTest::LmCommandOutcome voxelized =
        run({"voxelize", file("blobs_64x64x64_uint8.raw"), "--output", file("sparse"), "--name", "m"});
    ASSERT_EQ(voxelized.status, 0) << voxelized.err;

    // The dense copy: every node of the finest level (3) has a brick whose border holds the volume's
    // neighbouring voxels, 0 outside it, in node order. Only the finest level is drawn; every node of the
    // coarser ones has a brick too (of zeros: they are not drawn), so no empty space is skipped at all.
    fs::create_directories(file("dense"));
    const int nodes = 8, width = 8, side = width + 2;
    std::string words, bricks;
    for (int nz = 0; nz < nodes; ++nz)
        for (int ny = 0; ny < nodes; ++ny)
            for (int nx = 0; nx < nodes; ++nx)
            {
                appendWord(words, 0x40000000u | uint32_t((nz * nodes + ny) * nodes + nx));
                for (int k = 0; k < side; ++k)
                    for (int j = 0; j < side; ++j)
                        for (int i = 0; i < side; ++i)
                        {
                            const int x = nx * width + i - 1, y = ny * width + j - 1, z = nz * width + k - 1;
                            const bool inside = x >= 0 && y >= 0 && z >= 0 && x < 64 && y < 64 && z < 64;
                            bricks += inside ? volume[(size_t(z) * 64 + y) * 64 + x] : '\0';
                        }
            }
    ASSERT_TRUE(LmTest::writeFile(file("dense/m_BR8_B1_L3.nodes"), words));
    ASSERT_TRUE(LmTest::writeFile(file("dense/m_BR8_B1_L3_C0_uchar.bricks"), bricks));
    for (int level = 0; level < 3; ++level)
    {
        const uint32_t count = 1u << (3 * level);
        std::string coarseWords;
        for (uint32_t node = 0; node < count; ++node)
            appendWord(coarseWords, 0x40000000u | node);
        const std::string stem = file("dense/m_BR8_B1_L" + std::to_string(level));
        ASSERT_TRUE(LmTest::writeFile(stem + ".nodes", coarseWords));
        ASSERT_TRUE(LmTest::writeFile(stem + "_C0_uchar.bricks",
                                      std::string(size_t(count) * side * side * side, '\0')));
    }
    fs::copy_file(file("sparse/m.xml"), file("dense/m.xml"));

    // The dense bricks are the sparse model's where it has them: its borders are the volume's too.
    const std::string sparseWords = LmTest::readFile(file("sparse/m_BR8_B1_L3.nodes"));
    const std::string sparseBricks = LmTest::readFile(file("sparse/m_BR8_B1_L3_C0_uchar.bricks"));
    ASSERT_EQ(sparseWords.size(), words.size());
    const size_t brickBytes = size_t(side) * side * side;
    unsigned int empty = 0;
    for (size_t node = 0; node < sparseWords.size() / 4; ++node)
    {
        const uint32_t word = LmCommandTest::word(sparseWords, node);
        if (word == 0)
        {
            ++empty;
            continue;
        }
        const size_t brick = word & 0x3fffffffu;
        ASSERT_EQ(sparseBricks.compare(brick * brickBytes, brickBytes, bricks, node * brickBytes, brickBytes),
                  0)
            << "node " << node;
    }
    ASSERT_GT(empty, 400u) << "most of the sparse model is empty space";

    const std::vector<std::pair<std::string, std::vector<LmApp::LmControlPoint>>> transfers = {
        {"the default ramp", LmApp::LmTransferFunctionText::defaultRamp()},
        {"opaque above 0", LmTest::opaqueAboveZeroTransfer()},
        {"a band of low values", LmTest::lowBandTransfer(0.03f, 0.7f, 0.12f)},
        {"a fog", LmTest::fogTransfer()},
    };
    for (const auto& transfer : transfers)
        for (const bool framing : {true, false})
        {
            SCOPED_TRACE(transfer.first + (framing ? ", framing view" : ", close view"));
            std::vector<uint8_t> images[2];
            for (int copy = 0; copy < 2; ++copy)
            {
                LmTest::LmInProcessView view;
                view.model = file(copy == 0 ? "sparse/m.xml" : "dense/m.xml");
                view.width = view.height = 96;
                view.framing = framing;
                view.eye = {1.3f, -0.4f, 0.9f};
                view.transfer = transfer.second;
                std::vector<LmTest::LmInProcessFrame> frames(1);
                std::string error;
                ASSERT_TRUE(LmTest::renderInProcess(view, frames, error)) << error;
                images[copy] = frames[0].rgba;
            }
            EXPECT_LE(largestDifference(images[0], images[1]), 1);
        }
}

} // namespace
