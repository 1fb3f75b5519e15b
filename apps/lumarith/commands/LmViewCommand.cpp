// lumarith view: a window on a model, drawn frame after frame through the same pipeline as render (ray map,
// interoperability handler, transfer function, performance monitor, the host kernel on all cores), moved
// with the pointer and the keys.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/commands/LmRenderOptions.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmSignalCleanup.h>
#include <apps/lumarith/render/LmPngWriter.h>
#include <apps/lumarith/render/LmStatsFile.h>
#include <apps/lumarith/render/LmViewer.h>

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

struct ViewOptions
{
    LmRenderOptions picture{LmRenderOptions::eView};
    long long frames = 0;
    bool framesGiven = false; // otherwise until the window closes
    std::string screenshot;
    std::string stats;
};

// While frames are drawn, an interrupt or a hang-up ends the view as closing the window does, after the frame
// being drawn, and the outputs are written. Before and after, the clean-up's own handlers are in place: an
// interrupt then leaves nothing behind. A signal the process was started with ignored stays ignored.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onViewSignal(int)
{
    gInterrupted = 1;
}

class InterruptEndsTheView
{
public:
    InterruptEndsTheView()
    {
        gInterrupted = 0;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onViewSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < cSignals; ++i)
        {
            sigaction(cSignalNumbers[i], nullptr, &_previous[i]);
            if (_previous[i].sa_handler != SIG_IGN)
                sigaction(cSignalNumbers[i], &action, nullptr);
        }
    }
    ~InterruptEndsTheView()
    {
        for (int i = 0; i < cSignals; ++i)
            sigaction(cSignalNumbers[i], &_previous[i], nullptr);
    }
    InterruptEndsTheView(const InterruptEndsTheView&) = delete;
    InterruptEndsTheView& operator=(const InterruptEndsTheView&) = delete;

private:
    static constexpr int cSignals = 3;
    static constexpr int cSignalNumbers[cSignals] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction _previous[cSignals];
};

constexpr int InterruptEndsTheView::cSignalNumbers[];

// The model's name: its description's file name without the extension.
std::string modelName(const std::string& pPath)
{
    const std::string::size_type slash = pPath.rfind('/');
    std::string name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int runView(const ViewOptions& pOptions)
{
    const LmRenderOptions& picture = pOptions.picture;
    if (!picture.check())
        return 1;
    if (pOptions.framesGiven && pOptions.frames < 1)
    {
        printError("--frames " + std::to_string(pOptions.frames) + " is out of range (1 or more)");
        return 1;
    }
    LmViewer::Settings settings;
    // The view is checked here, on the unit cube; the model's volume may move its defaults below.
    if (!picture.transfer(settings.transfer, settings.colormap) || !picture.checkCamera(LmVolumeView()) ||
        !picture.checkFrameMemory())
        return 1;
    settings.transferPath = picture.transferPath();
    settings.shade = picture.shade();
    settings.width = picture.width();
    settings.height = picture.height();
    settings.up = picture.up();
    settings.fov = picture.fov();

    std::string error;
    std::unique_ptr<LmPngWriter> screenshot;
    if (!pOptions.screenshot.empty())
    {
        screenshot.reset(new LmPngWriter(pOptions.screenshot));
        if (!screenshot->open(error))
        {
            printError(error);
            return 1;
        }
    }
    std::unique_ptr<LmStatsFile> stats;
    if (!LmRenderOptions::openStats(pOptions.stats, stats))
        return 1;
    LmModelCheck check(picture.model());
    std::vector<std::string> outputs;
    for (const std::string* output : {&pOptions.screenshot, &pOptions.stats})
        if (!output->empty())
            outputs.push_back(*output);
    if (!picture.checkModel(check, settings.level) || !picture.checkOutputs(check.report(), outputs))
        return 1;
    // What the model says of its volume, as render takes it: its box frames the default view, its value
    // range the transfer function.
    settings.volume = picture.volume(check.report());
    if (!picture.checkCamera(settings.volume))
        return 1;
    settings.target = picture.target(settings.volume);
    settings.eye = picture.eye(settings.volume);
    settings.name = modelName(picture.model());
    settings.background = picture.background();
    settings.threads = picture.threads();
    settings.frames = pOptions.framesGiven ? static_cast<unsigned int>(pOptions.frames) : 0u;
    settings.keepLastImage = screenshot != nullptr;
    settings.verbose = picture.verbose();

    LmViewer viewer(check.report(), settings);
    bool viewed = false;
    {
        InterruptEndsTheView interrupts;
        // Every frame's statistics, a line each.
        if (stats)
            viewer.setFrameObserver([&stats](std::string& pError) { return stats->save(pError); });
        viewed = viewer.start(error) && viewer.run(&gInterrupted, error);
    }
    const std::vector<uint8_t> image = viewer.lastImage();
    const unsigned int width = viewer.windowWidth(), height = viewer.windowHeight();
    const unsigned int frames = viewer.framesDrawn(), level = viewer.level();
    const double meanMs = viewer.meanFrameMilliseconds();
    viewer.stop();
    if (viewed && frames == 0 && (screenshot || stats))
    {
        error = (screenshot ? pOptions.screenshot : pOptions.stats) + ": no frame was drawn";
        viewed = false;
    }
    // The statistics go into place after the screenshot, so that a run that fails leaves both as they were.
    if (!viewed || (screenshot && !screenshot->write(image.data(), width, height, error)) ||
        (stats && !stats->stage(error)))
    {
        printError(error);
        return 1;
    }
    {
        // An interrupt waits until both files are in place, so that it never leaves one of them new.
        LmSignalCleanup::Block block;
        if ((screenshot && !screenshot->commit(error)) || (stats && !stats->commit(error)))
        {
            printError(error);
            return 1;
        }
    }
    if (screenshot)
        std::printf("screenshot: %s\n", pOptions.screenshot.c_str());
    std::printf("%u frame%s of level %u on %u thread%s, %.1f ms per frame\n", frames, frames == 1 ? "" : "s",
                level, settings.threads, settings.threads == 1 ? "" : "s", meanMs);
    return 0;
}

} // namespace

void addViewCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<ViewOptions>();
    CLI::App* command = pApp.add_subcommand("view", "Show a model in a window, frame after frame");
    command->footer(
        "Opens a window on the X display (DISPLAY) and draws the model through the same pipeline as\n"
        "render, with the same options and defaults (lumarith render --help describes the colormaps and\n"
        "the shading). Left drag orbits around the target, right drag (or shift + left drag) pans, the\n"
        "wheel zooms; while dragging, frames are drawn at half size.\n"
        "Keys: + and - a finer or coarser level, c the next colormap, t reloads the --transfer file, o the\n"
        "monitor's overlay (samples per pixel), p prints the monitor's frame report, s writes\n"
        "NAME-view-NNNN.png, b the model's outline, r the first camera again, Esc or closing the window\n"
        "quits. The title shows the level, the colormap, the frame time and frames per second.");
    options->picture.addModel(*command);
    options->picture.addPicture(*command);
    options->picture.addThreads(*command);
    command->add_option("--frames", options->frames, "Draw N frames, then exit")->type_name("N");
    LmRenderOptions::nonEmptyPath(command->add_option("--screenshot", options->screenshot,
                                                      "Write the window's last frame as a PNG image"))
        ->type_name("FILE");
    LmRenderOptions::nonEmptyPath(
        command->add_option("--stats", options->stats, "Write every frame's timing statistics to FILE"))
        ->type_name("FILE");
    options->picture.addVerbose(*command);
    command->callback(
        [options, command, &pStatus]()
        {
            options->picture.readGiven(*command);
            options->framesGiven = command->count("--frames") > 0;
            try
            {
                pStatus = runView(*options);
            }
            catch (const std::exception& error)
            {
                printError(std::string("view failed: ") + error.what());
                pStatus = 1;
            }
        });
}

} // namespace LmApp
