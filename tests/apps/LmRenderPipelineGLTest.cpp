// The render pipeline frame after frame on a headless context: a resized or downscaled pipeline draws what
// render draws at that size, a model outside the view is the background, and the transfer function changes
// in place. One pipeline per test: the monitor's device buffers do not outlive the device reset of a stop.

#include <tests/apps/LmCommandTest.h>
#include <tests/apps/LmPngImage.h>
#include <tests/support/LmCudaDevice.h>

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmRenderKernel.h>
#include <apps/lumarith/render/LmRenderPipeline.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using LmApp::LmRenderCamera;
using LmApp::LmRenderPipeline;
using LmApp::LmVec3;

const float4 cBackground = {0.2f, 0.4f, 0.6f, 1.0f};
const LmVec3 cEye = {0.5f, -1.6f, 0.8f}, cTarget = {0.5f, 0.5f, 0.5f}, cUp = {0.0f, 0.0f, 1.0f};
const std::vector<std::string> cCamera = {
    "--eye", "0.5", "-1.6",  "0.8", "--target", "0.5", "0.5",          "0.5", "--up", "0",
    "0",     "1",   "--fov", "40",  "--level",  "3",   "--background", "0.2", "0.4",  "0.6"};
// The pipeline draws with the transfer function it is given and no shading: render's grey ramp, unshaded.
const std::vector<std::string> cUnshadedGrey = {"--no-shade", "--colormap", "grey"};

class LmRenderPipelineGLTest : public LmTest::LmCommandTest
{
protected:
    void SetUp() override
    {
        if (!LmTest::hasCudaDevice())
            GTEST_SKIP() << "no CUDA device";
        const std::string raw = file("noise_64x64x64_uint8.raw");
        generate("noise", 64, "uchar", raw);
        ASSERT_EQ(run({"voxelize", raw, "--output", file("model"), "--name", "m"}).status, 0);
        _check.reset(new LmApp::LmModelCheck(file("model/m.xml")));
        ASSERT_TRUE(_check->readDescription(false));
        LmApp::LmProgressBar progress;
        _check->checkFiles(progress);
        ASSERT_TRUE(_check->faults().empty());
    }

    void TearDown() override
    {
        _model.reset();
        _pipeline.stop();
    }

    void start(unsigned int pWidth, unsigned int pHeight)
    {
        std::string error;
        ASSERT_TRUE(_pipeline.start(pWidth, pHeight, LmApp::LmTransferFunctionText::defaultRamp(), error))
            << error;
        _model.reset(new LmApp::LmDeviceModel());
        ASSERT_TRUE(_model->load(_check->report(), 3, error)) << error;
    }

    // A frame of the pipeline at its present size, seen from pEye towards pTarget.
    std::vector<uint8_t> frame(const LmVec3& pEye = cEye, const LmVec3& pTarget = cTarget)
    {
        const LmRenderCamera camera(pEye, pTarget, cUp, 40.0f, _pipeline.width(), _pipeline.height());
        std::string error;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(_pipeline.renderFrame(camera, _model->scene(), cBackground, 0, rgba, error)) << error;
        EXPECT_EQ(rgba.size(), size_t(_pipeline.width()) * _pipeline.height() * 4);
        return rgba;
    }

    // The pixels of lumarith render with the camera of frame() at pWidth x pHeight.
    std::vector<uint8_t> render(unsigned int pWidth, unsigned int pHeight,
                                const std::vector<std::string>& pArgs = cUnshadedGrey)
    {
        std::vector<std::string> args = {"render",
                                         file("model/m.xml"),
                                         "--output",
                                         file("render.png"),
                                         "--size",
                                         std::to_string(pWidth),
                                         std::to_string(pHeight)};
        args.insert(args.end(), cCamera.begin(), cCamera.end());
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        const LmTest::LmCommandOutcome result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return LmTest::readPng(file("render.png")).rgba;
    }

    std::unique_ptr<LmApp::LmModelCheck> _check;
    LmRenderPipeline _pipeline;
    std::unique_ptr<LmApp::LmDeviceModel> _model;
};

TEST_F(LmRenderPipelineGLTest, AResizedPipelineDrawsWhatRenderDrawsAtThatSize)
{
    start(64, 48);
    // Steps in turn on the one pipeline, each followed by a frame.
    const struct
    {
        const char* name;
        std::function<void(LmRenderPipeline&)> step;
        unsigned int width, height; // of the frame drawn
        bool downscaled;
    } cases[] = {
        {"as started", [](LmRenderPipeline&) {}, 64, 48, false},
        {"resized", [](LmRenderPipeline& p) { p.resize(40, 30); }, 40, 30, false},
        {"resized twice", [](LmRenderPipeline& p) { p.resize(90, 20), p.resize(41, 33); }, 41, 33, false},
        // Half of an odd size is rounded up.
        {"downscaled", [](LmRenderPipeline& p) { p.setDownscaled(true); }, 21, 17, true},
        {"resized while downscaled", [](LmRenderPipeline& p) { p.resize(30, 40); }, 15, 20, true},
        {"back to the full size", [](LmRenderPipeline& p) { p.setDownscaled(false); }, 30, 40, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.step(_pipeline);
        EXPECT_EQ(_pipeline.width(), c.width);
        EXPECT_EQ(_pipeline.height(), c.height);
        EXPECT_EQ(_pipeline.isDownscaled(), c.downscaled);
        EXPECT_TRUE(frame() == render(c.width, c.height));
    }
}

TEST_F(LmRenderPipelineGLTest, AModelOutsideTheViewIsTheBackground)
{
    start(32, 32);
    const uint8_t background[4] = {LmApp::LmRenderKernel::toByte(cBackground.x),
                                   LmApp::LmRenderKernel::toByte(cBackground.y),
                                   LmApp::LmRenderKernel::toByte(cBackground.z), 255};
    // Looking away from the model, from behind and from beside it; framing it; and so near that the view
    // holds only part of the cube.
    const struct
    {
        const char* name;
        LmVec3 eye;
        LmVec3 target;
        bool shows;
    } cases[] = {
        {"behind", {0.5f, 3.0f, 0.5f}, {0.5f, 5.0f, 0.5f}, false},
        {"beside", {-4.0f, 0.5f, 0.5f}, {-5.0f, 0.5f, 0.5f}, false},
        {"framed", cEye, cTarget, true},
        {"a part", {0.5f, -0.1f, 0.5f}, cTarget, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> rgba = frame(c.eye, c.target);
        size_t count = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            count += std::memcmp(&rgba[i], background, 4) == 0;
        if (c.shows)
            EXPECT_LT(count, 32u * 32u);
        else
            EXPECT_EQ(count, 32u * 32u);
    }
}

TEST_F(LmRenderPipelineGLTest, TheTransferFunctionChangesInPlace)
{
    start(48, 40);
    const std::string text = "0 1 1 1 0\n0.01 1 0.5 0 1\n1 1 1 1 1\n";
    ASSERT_TRUE(LmTest::writeFile(file("opaque.tf"), text));
    std::vector<LmApp::LmControlPoint> opaque;
    std::string error;
    ASSERT_TRUE(LmApp::LmTransferFunctionText::parse(text, opaque, error)) << error;
    const std::vector<uint8_t> before = frame();
    _pipeline.setTransferFunction(opaque);
    const std::vector<uint8_t> changed = frame();
    _pipeline.setTransferFunction(LmApp::LmTransferFunctionText::defaultRamp());
    EXPECT_TRUE(frame() == before);
    EXPECT_TRUE(before == render(48, 40));
    EXPECT_TRUE(changed == render(48, 40, {"--no-shade", "--transfer", file("opaque.tf")}));
    EXPECT_FALSE(changed == before);
}

} // namespace
