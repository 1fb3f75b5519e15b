#pragma once
// Renders a model through the render part's own pipeline inside the test, as `lumarith render` does, in a
// child process: the library's device state lives for one pipeline per process, and the child leaves the
// test's process without GL or device state. The frames come back as RGBA rows from the top of the image.

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmRenderPipeline.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <tests/support/LmTempDir.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LmTest
{

struct LmInProcessFrame
{
    // Changes the loaded scene before the frame: the compositor, the march, the shading.
    std::function<void(LmApp::LmRayCastScene&)> edit;
    std::vector<uint8_t> rgba;
};

struct LmInProcessView
{
    std::string model;
    unsigned int width = 64;
    unsigned int height = 48;
    int level = -1; // the finest
    LmApp::LmVec3 eye = {0.0f, 0.0f, 0.0f};
    bool framing = true; // otherwise eye
    LmApp::LmVec3 target = {0.5f, 0.5f, 0.5f};
    LmApp::LmVec3 up = {0.0f, 0.0f, 1.0f};
    float fov = 40.0f;
    unsigned int threads = 0;
    std::vector<LmApp::LmControlPoint> transfer = LmApp::LmTransferFunctionText::defaultRamp();
    float4 background = {0.08f, 0.08f, 0.1f, 1.0f};
};

// Renders every frame of pFrames with one pipeline; false with the child's message in pError.
inline bool renderInProcess(const LmInProcessView& pView, std::vector<LmInProcessFrame>& pFrames,
                            std::string& pError)
{
    LmTempDir exchange;
    const pid_t child = fork();
    if (child == 0)
    {
        // The library's console lines are no part of the test's output.
        const int quiet =
            open(exchange.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (quiet >= 0)
            dup2(quiet, 1);
        std::string error;
        bool done = false;
        {
            LmApp::LmModelCheck check(pView.model);
            LmApp::LmRenderPipeline pipeline;
            if (check.readDescription(false, error))
            {
                LmApp::LmProgressBar progress;
                check.checkFiles(progress);
                const LmApp::LmModelReport& report = check.report();
                const unsigned int level = pView.level < 0
                                               ? static_cast<unsigned int>(report.levels.size() - 1)
                                               : static_cast<unsigned int>(pView.level);
                const LmApp::LmVec3 eye =
                    pView.framing
                        ? LmApp::LmRenderCamera::framingEye(pView.target,
                                                            LmApp::LmRenderCamera::defaultViewDirection(),
                                                            pView.fov, pView.width, pView.height)
                        : pView.eye;
                const LmApp::LmRenderCamera camera(eye, pView.target, pView.up, pView.fov, pView.width,
                                                   pView.height);
                LmApp::LmDeviceModel model;
                done = check.faults().empty() &&
                       pipeline.start(pView.width, pView.height, pView.transfer, error) &&
                       model.load(report, level, error);
                for (size_t i = 0; done && i < pFrames.size(); ++i)
                {
                    LmApp::LmRayCastScene scene = model.scene();
                    if (pFrames[i].edit)
                        pFrames[i].edit(scene);
                    std::vector<uint8_t> rgba;
                    done =
                        pipeline.renderFrame(camera, scene, pView.background, pView.threads, rgba, error) &&
                        writeFile(exchange.file(std::to_string(i)), std::string(rgba.begin(), rgba.end()));
                }
                if (!check.faults().empty())
                    error = check.faults()[0];
            }
            pipeline.stop();
        }
        writeFile(exchange.file("error"), error);
        _exit(done ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        pError =
            "the render failed (status " + std::to_string(status) + "): " + readFile(exchange.file("error"));
        return false;
    }
    for (size_t i = 0; i < pFrames.size(); ++i)
    {
        const std::string bytes = readFile(exchange.file(std::to_string(i)));
        pFrames[i].rgba.assign(bytes.begin(), bytes.end());
    }
    return true;
}

// FNV-1a over the bytes, as the command tests pin images.
inline uint64_t pixelHash(const std::vector<uint8_t>& pRgba)
{
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : pRgba)
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

} // namespace LmTest
