// Frames per second of the viewer while the camera orbits the model, in its window: at full size, and at
// the half size it draws during a drag, round after round in turn; then the split of a frame into the
// events the performance monitor times, and what showing it in the window takes.
//   viewbench MODEL.xml [SIZE] [FRAMES] [ROUNDS] [THREADS]
// Needs an X display (bench/view.sh starts a virtual one).

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmColormaps.h>
#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmViewer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace LmApp;

namespace
{

// One degree of orbit per frame, as a slow drag turns the model.
const float cStep = 3.14159265f / 180.0f;

double median(std::vector<double> pValues)
{
    std::sort(pValues.begin(), pValues.end());
    const size_t n = pValues.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? pValues[n / 2] : 0.5 * (pValues[n / 2 - 1] + pValues[n / 2]));
}

struct Split
{
    std::vector<double> rayMap, map, kernel, unmap, display, total;

    void add(const LmViewer::FrameTimes& pTimes)
    {
        rayMap.push_back(pTimes.pipeline.rayMap);
        map.push_back(pTimes.pipeline.map);
        kernel.push_back(pTimes.pipeline.kernel);
        unmap.push_back(pTimes.pipeline.unmap);
        display.push_back(pTimes.display);
        total.push_back(pTimes.total);
    }

    void print(const char* pMode) const
    {
        std::printf("%-10s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", pMode, median(rayMap), median(map),
                    median(kernel), median(unmap), median(display), median(total));
    }
};

// Frames per second of pFrames frames orbiting by one step each, every one a turn of the viewer's loop
// (the window's events, the frame, the swap).
bool orbit(LmViewer& pViewer, bool pDrag, unsigned int pFrames, Split& pSplit, double& pFps,
           std::string& pError)
{
    pViewer.setInteracting(pDrag);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned int frame = 0; frame < pFrames; ++frame)
    {
        pViewer.editCamera().orbit(cStep, 0.0f);
        if (!pViewer.turn(false, pError))
            return false;
        pSplit.add(pViewer.lastFrameTimes());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pFps = pFrames / seconds;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: viewbench MODEL.xml [SIZE] [FRAMES] [ROUNDS] [THREADS]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const unsigned int size = argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 512;
    const unsigned int frames = argc > 3 ? static_cast<unsigned int>(std::atoi(argv[3])) : 40;
    const unsigned int rounds = argc > 4 ? static_cast<unsigned int>(std::atoi(argv[4])) : 5;
    const unsigned int threads =
        LmHostGrid::threadCount(argc > 5 ? static_cast<unsigned int>(std::atoi(argv[5])) : 0);

    LmModelCheck check(argv[1]);
    if (!check.readDescription(false))
        return 1;
    {
        LmProgressBar progress;
        check.checkFiles(progress);
    }
    if (!check.faults().empty())
    {
        std::fprintf(stderr, "viewbench: %s is inconsistent (see lumarith inspect)\n", argv[1]);
        return 1;
    }
    LmViewer::Settings settings;
    settings.name = "viewbench";
    settings.level = static_cast<unsigned int>(check.report().levels.size()) - 1;
    settings.width = settings.height = size;
    settings.eye = LmRenderCamera::framingEye(settings.target, LmRenderCamera::defaultViewDirection(),
                                              settings.fov, size, size);
    // The look of view by default.
    settings.colormap = LmColormaps::defaultName();
    settings.shade = LmColormaps::shadedByDefault();
    std::string error;
    if (!LmColormaps::points(settings.colormap, settings.transfer, error))
    {
        std::fprintf(stderr, "viewbench: %s\n", error.c_str());
        return 1;
    }
    settings.threads = threads;
    // Every turn draws a frame, as while the pointer drags.
    settings.frames = ~0u;
    LmViewer viewer(check.report(), settings);
    if (!viewer.start(error))
    {
        std::fprintf(stderr, "viewbench: %s\n", error.c_str());
        return 1;
    }
    std::printf("model %s, level %u, window %u x %u, %u threads, %u frames per round orbiting 1 degree per "
                "frame, %u rounds\n",
                argv[1], settings.level, viewer.windowWidth(), viewer.windowHeight(), threads, frames,
                rounds);
    Split full, half;
    std::vector<double> fullFps, halfFps;
    // A warm-up at both sizes: the first frames compile shaders and make buffers.
    Split warmUp;
    double ignored = 0.0;
    bool ok =
        orbit(viewer, false, 3, warmUp, ignored, error) && orbit(viewer, true, 3, warmUp, ignored, error);
    for (unsigned int round = 0; ok && round < rounds; ++round)
    {
        double fps = 0.0;
        ok = orbit(viewer, false, frames, full, fps, error);
        fullFps.push_back(fps);
        ok = ok && orbit(viewer, true, frames, half, fps, error);
        halfFps.push_back(fps);
    }
    viewer.stop();
    if (!ok)
    {
        std::fprintf(stderr, "viewbench: %s\n", error.c_str());
        return 1;
    }
    const double bestFull = *std::max_element(fullFps.begin(), fullFps.end());
    const double bestHalf = *std::max_element(halfFps.begin(), halfFps.end());
    std::printf("%-26s %8s %8s\n", "frames per second", "best", "median");
    std::printf("%-26s %8.1f %8.1f\n", "full size, orbiting", bestFull, median(fullFps));
    std::printf("%-26s %8.1f %8.1f\n", "half size, as in a drag", bestHalf, median(halfFps));
    std::printf(
        "median milliseconds of a frame (host clock at the monitor's events; display: scaling into the "
        "window, outline, swap)\n");
    std::printf("%-10s %8s %8s %8s %8s %8s %8s\n", "", "ray map", "map", "kernel", "unmap", "display",
                "frame");
    full.print("full size");
    half.print("half size");
    std::printf("at least 20 frames per second at full size: %s (median %.1f)\n",
                median(fullFps) >= 20.0 ? "met" : "MISSED", median(fullFps));
    const double ratio = median(halfFps) / median(fullFps);
    std::printf(
        "during a drag at least 4 times 20, 80 frames per second: %s (median %.1f, %.2fx the full size)\n",
        median(halfFps) >= 80.0 ? "met" : "MISSED", median(halfFps), ratio);
    return 0;
}
