// The ray caster through the render pipeline, in process: the two compositors, SSE2 and scalar, on the
// pinned renders of the command tests (the same image to the bit, and the pinned one), and the empty-space
// skip against the march that takes every sample.

#include <tests/apps/LmCommandTest.h>
#include <tests/apps/LmInProcessRender.h>
#include <tests/support/LmCudaDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    {"sphere", "uchar", 64, 48, -1, true, {}, 40.0f, 0, 0x363ab9c61db0b832ull},
    {"sphere", "uchar", 64, 48, 1, true, {}, 40.0f, 0, 0xa57df63ac2a4620cull},
    {"sphere", "uchar", 40, 40, -1, false, {0.5f, -0.2f, 0.7f}, 70.0f, 0, 0xe500581ffcd02f51ull},
    {"noise", "uchar", 64, 48, -1, true, {}, 40.0f, 0, 0x089f6e698f213ef8ull},
    {"noise", "ushort", 64, 48, -1, true, {}, 40.0f, 3, 0x42c7a34b20e7e483ull},
    {"noise", "float", 64, 48, -1, true, {}, 40.0f, 0, 0xc3dcc6cfe80730c5ull},
};

class LmRayCompositorRenderGLTest : public LmTest::LmCommandTest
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

TEST_F(LmRayCompositorRenderGLTest, ScalarAndSse2CompositorsDrawThePinnedImagesToTheBit)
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
        std::vector<LmTest::LmInProcessFrame> frames(2);
        frames[0].edit = [](LmApp::LmRayCastScene& pScene) { pScene.compositor = LmApp::eCompositorFastest; };
        frames[1].edit = [](LmApp::LmRayCastScene& pScene) { pScene.compositor = LmApp::eCompositorScalar; };
        std::string error;
        ASSERT_TRUE(LmTest::renderInProcess(view, frames, error)) << error;
        ASSERT_EQ(frames[0].rgba.size(), size_t(c.width) * c.height * 4);
        EXPECT_EQ(LmTest::pixelHash(frames[0].rgba), c.pixelHash)
            << std::hex << LmTest::pixelHash(frames[0].rgba);
        // Each lane of the SSE2 compositor does the scalar code's operations in the scalar code's order.
        EXPECT_TRUE(frames[1].rgba == frames[0].rgba) << "the scalar compositor draws another image";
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

TEST_F(LmRayCompositorRenderGLTest, SkippingEmptySpaceKeepsTheImageOfAFog)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the pipeline renders on the device
    // Value 0 faintly opaque: empty space must show as much fog as the bricks' own zero voxels. A skipped
    // run is composited in closed form, whose rounding may move a byte by one.
    const std::vector<LmApp::LmControlPoint> fog = {{0.0f, make_float4(0.2f, 0.9f, 0.2f, 0.03f)},
                                                    {1.0f, make_float4(1.0f, 1.0f, 1.0f, 0.3f)}};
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

} // namespace
