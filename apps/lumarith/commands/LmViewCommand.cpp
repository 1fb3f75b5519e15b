// lumarith view: a window on a model, drawn frame after frame through the same pipeline as render (ray map,
// interoperability handler, transfer function, performance monitor, the host kernel on all cores), moved
// with the pointer and the keys.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmSignalCleanup.h>
#include <apps/lumarith/render/LmColormaps.h>
#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmPngWriter.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmStatsFile.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>
#include <apps/lumarith/render/LmViewer.h>

#include <cuda_runtime.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

// The limits and the device memory per pixel of a frame are those of render.
const long long cMaxImageSize = 16384;
const long long cMaxThreads = 1024;
const double cMinFov = 0.01;
const uint64_t cFrameBytesPerPixel = 128;

struct ViewOptions
{
    std::string model;
    std::vector<long long> size = {512, 512};
    long long level = 0;
    bool levelGiven = false; // otherwise the finest
    std::vector<double> eye;
    std::vector<double> target = {0.5, 0.5, 0.5};
    bool targetGiven = false;  // otherwise the centre of the volume's box
    std::vector<double> range; // MIN MAX: the values the transfer function spans
    std::vector<double> up = {0.0, 0.0, 1.0};
    double fov = 40.0;
    std::string transfer;
    std::string colormap;
    bool shade = false;
    std::vector<double> background = {0.08, 0.08, 0.1};
    long long threads = 0;
    bool threadsGiven = false; // otherwise all cores
    long long frames = 0;
    bool framesGiven = false; // otherwise until the window closes
    std::string screenshot;
    std::string stats;
    bool verbose = false;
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

std::string numberText(double pValue)
{
    std::ostringstream text;
    text << pValue;
    return text.str();
}

bool checkFinite(const std::string& pOption, const std::vector<double>& pValues)
{
    for (double value : pValues)
        if (!std::isfinite(value))
        {
            printError(pOption + " " + numberText(value) + " is not a finite number");
            return false;
        }
    return true;
}

LmVec3 toVec3(const std::vector<double>& pValues)
{
    return {static_cast<float>(pValues[0]), static_cast<float>(pValues[1]), static_cast<float>(pValues[2])};
}

// The checks of render, in its order and with its messages, and the frame count.
bool checkOptions(const ViewOptions& pOptions)
{
    for (long long extent : pOptions.size)
        if (extent < 1 || extent > cMaxImageSize)
        {
            printError("--size " + std::to_string(extent) + " is out of range (1 to " +
                       std::to_string(cMaxImageSize) + " pixels per axis)");
            return false;
        }
    if (!checkFinite("--range", pOptions.range))
        return false;
    if (!pOptions.range.empty() && !(pOptions.range[0] < pOptions.range[1]))
    {
        printError("--range " + numberText(pOptions.range[0]) + " " + numberText(pOptions.range[1]) +
                   " is empty: MIN must be below MAX");
        return false;
    }
    if (!checkFinite("--eye", pOptions.eye) || !checkFinite("--target", pOptions.target) ||
        !checkFinite("--up", pOptions.up) || !checkFinite("--fov", {pOptions.fov}) ||
        !checkFinite("--background", pOptions.background))
        return false;
    if (!(pOptions.fov >= cMinFov && pOptions.fov < 180.0))
    {
        printError("--fov " + numberText(pOptions.fov) + " is out of range (" + numberText(cMinFov) +
                   " to less than 180 degrees)");
        return false;
    }
    for (double component : pOptions.background)
        if (component < 0.0 || component > 1.0)
        {
            printError("--background " + numberText(component) + " is out of range (0 to 1)");
            return false;
        }
    if (pOptions.threadsGiven && (pOptions.threads < 1 || pOptions.threads > cMaxThreads))
    {
        printError("--threads " + std::to_string(pOptions.threads) + " is out of range (1 to " +
                   std::to_string(cMaxThreads) + ")");
        return false;
    }
    if (pOptions.framesGiven && pOptions.frames < 1)
    {
        printError("--frames " + std::to_string(pOptions.frames) + " is out of range (1 or more)");
        return false;
    }
    return true;
}

// The model's files pass the inspect checks, and the level and channel can be drawn: as render checks them.
bool checkModel(const ViewOptions& pOptions, LmModelCheck& pCheck, unsigned int& pLevel)
{
    if (!pCheck.readDescription(pOptions.verbose))
        return false;
    {
        LmProgressBar progress;
        pCheck.checkFiles(progress);
    }
    const std::vector<std::string> faults = pCheck.faults();
    for (const std::string& fault : faults)
        printError(fault);
    if (!faults.empty())
        return false;
    const LmModelReport& model = pCheck.report();
    if (model.levels.empty() || model.channelTypes.empty())
    {
        printError(pOptions.model + ": the model has no " + (model.levels.empty() ? "level" : "channel") +
                   " to render");
        return false;
    }
    const long long finest = static_cast<long long>(model.levels.size()) - 1;
    if (pOptions.levelGiven && (pOptions.level < 0 || pOptions.level > finest))
    {
        printError("--level " + std::to_string(pOptions.level) +
                   " does not exist: the model has levels 0 to " + std::to_string(finest));
        return false;
    }
    pLevel = static_cast<unsigned int>(pOptions.levelGiven ? pOptions.level : finest);
    return true;
}

// The screenshot and the statistics file replace what their paths name: never a file the view reads.
bool checkOutputs(const ViewOptions& pOptions, const LmModelReport& pModel)
{
    std::vector<std::pair<std::string, std::string>> inputs = {{pOptions.model, "a file of the model"}};
    for (const LmModelLevel& level : pModel.levels)
    {
        inputs.push_back({level.nodeFile, "a file of the model"});
        for (const LmModelBrickFile& brick : level.brickFiles)
            inputs.push_back({brick.path, "a file of the model"});
    }
    if (!pOptions.transfer.empty())
        inputs.push_back({pOptions.transfer, "the transfer function file"});
    std::vector<std::string> outputs;
    for (const std::string* output : {&pOptions.screenshot, &pOptions.stats})
        if (!output->empty())
            outputs.push_back(*output);
    for (const std::string& output : outputs)
    {
        for (const auto& input : inputs)
            if (isSameFile(output, input.first))
            {
                printError(output + ": is " + input.second + ", not an output");
                return false;
            }
        // The statistics file is checked against the screenshot too.
        inputs.push_back({output, "also the image"});
    }
    return true;
}

// An empty path names no file: refused as a usage error before any work.
const CLI::Validator
    cNonEmptyPath([](std::string& pPath)
                  { return pPath.empty() ? std::string("an empty path names no file") : std::string(); },
                  "", "non-empty path");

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
    if (!checkOptions(pOptions))
        return 1;
    LmViewer::Settings settings;
    settings.transfer = LmTransferFunctionText::defaultRamp();
    std::string error;
    if ((!pOptions.transfer.empty() &&
         !LmTransferFunctionText::read(pOptions.transfer, settings.transfer, error)) ||
        (!pOptions.colormap.empty() && !LmColormaps::points(pOptions.colormap, settings.transfer, error)))
    {
        printError(error);
        return 1;
    }
    settings.transferPath = pOptions.transfer;
    // The default ramp is the grey map.
    settings.colormap = pOptions.transfer.empty() && pOptions.colormap.empty() ? "grey" : pOptions.colormap;
    settings.shade = pOptions.shade;
    settings.width = static_cast<unsigned int>(pOptions.size[0]);
    settings.height = static_cast<unsigned int>(pOptions.size[1]);
    settings.target = toVec3(pOptions.target);
    settings.up = toVec3(pOptions.up);
    settings.fov = static_cast<float>(pOptions.fov);
    settings.eye = pOptions.eye.empty()
                       ? LmRenderCamera::framingEye(settings.target, LmRenderCamera::defaultViewDirection(),
                                                    settings.fov, settings.width, settings.height)
                       : toVec3(pOptions.eye);
    if (!LmRenderCamera(settings.eye, settings.target, settings.up, settings.fov, settings.width,
                        settings.height)
             .isValid())
    {
        printError("no view: --eye and --target must differ, and --up must not lie along the view direction");
        return 1;
    }
    const uint64_t frameBytes = uint64_t(settings.width) * settings.height * cFrameBytesPerPixel;
    cudaDeviceProp device;
    if (cudaGetDeviceProperties(&device, 0) == cudaSuccess && frameBytes > device.totalGlobalMem)
    {
        printError("--size " + std::to_string(settings.width) + " " + std::to_string(settings.height) +
                   " needs about " + formatBytes(frameBytes) + " of device memory, more than the device's " +
                   formatBytes(device.totalGlobalMem));
        return 1;
    }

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
    if (!pOptions.stats.empty())
    {
        stats.reset(new LmStatsFile(pOptions.stats));
        if (!stats->open(error))
        {
            printError(error);
            return 1;
        }
    }
    LmModelCheck check(pOptions.model);
    if (!checkModel(pOptions, check, settings.level) || !checkOutputs(pOptions, check.report()))
        return 1;
    // What the model says of its volume, as render takes it: its box frames the default view, its value
    // range the transfer function.
    settings.volume.read(pOptions.model, check.report().resolution, check.report().channelTypes.front());
    if (!pOptions.range.empty())
        settings.volume.setValueRange(pOptions.range[0], pOptions.range[1]);
    if (!pOptions.targetGiven)
        settings.target = settings.volume.boxCentre();
    if (pOptions.eye.empty())
        settings.eye =
            LmRenderCamera::framingEye(settings.target, LmRenderCamera::defaultViewDirection(), settings.fov,
                                       settings.width, settings.height, settings.volume.boxSize());
    if (!LmRenderCamera(settings.eye, settings.target, settings.up, settings.fov, settings.width,
                        settings.height)
             .isValid())
    {
        printError("no view: --eye and --target must differ, and --up must not lie along the view direction");
        return 1;
    }
    settings.name = modelName(pOptions.model);
    settings.background =
        make_float4(static_cast<float>(pOptions.background[0]), static_cast<float>(pOptions.background[1]),
                    static_cast<float>(pOptions.background[2]), 1.0f);
    settings.threads =
        LmHostGrid::threadCount(pOptions.threadsGiven ? static_cast<unsigned int>(pOptions.threads) : 0u);
    settings.frames = pOptions.framesGiven ? static_cast<unsigned int>(pOptions.frames) : 0u;
    settings.keepLastImage = screenshot != nullptr;
    settings.verbose = pOptions.verbose;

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
        "render, with the same options and defaults. Left drag orbits around the target, right drag (or\n"
        "shift + left drag) pans, the wheel zooms; while dragging, frames are drawn at half size.\n"
        "Keys: + and - a finer or coarser level, c the next colormap, t reloads the --transfer file, o the\n"
        "monitor's overlay (samples per pixel), p prints the monitor's frame report, s writes\n"
        "NAME-view-NNNN.png, b the model's outline, r the first camera again, Esc or closing the window\n"
        "quits. The title shows the level, the colormap, the frame time and frames per second.");
    command->add_option("MODEL", options->model, "Model description (NAME.xml)")
        ->required()
        ->check(cNonEmptyPath)
        ->type_name("MODEL.xml");
    command->add_option("--size", options->size, "Window size in pixels (default 512 512)")
        ->expected(2)
        ->type_name("W H");
    command->add_option("--level", options->level, "Level of detail to draw first (default: the finest)")
        ->type_name("L");
    command->add_option("--eye", options->eye, "Camera position (default: framing the model)")
        ->expected(3)
        ->type_name("X Y Z");
    command
        ->add_option("--target", options->target,
                     "Point looked at and orbited (default: the volume's centre)")
        ->expected(3)
        ->type_name("X Y Z");
    command->add_option("--up", options->up, "Up direction of the view (default 0 0 1)")
        ->expected(3)
        ->type_name("X Y Z");
    command->add_option("--fov", options->fov, "Vertical field of view in degrees (default 40)")
        ->type_name("DEG");
    command
        ->add_option(
            "--range", options->range,
            "Channel values MIN to MAX span the transfer function (default: the model's value range for "
            "ushort and float channels, else the type's)")
        ->expected(2)
        ->type_name("MIN MAX");
    CLI::Option* transfer =
        command->add_option("--transfer", options->transfer, "Transfer function file (t reloads it)")
            ->check(cNonEmptyPath)
            ->type_name("FILE");
    command
        ->add_option("--colormap", options->colormap,
                     "Named transfer function: grey (default), bone, hot, cool-warm, viridis (c cycles them)")
        ->type_name("NAME")
        ->excludes(transfer);
    command->add_flag("--shade,!--no-shade", options->shade,
                      "Light the volume from the eye by its gradient (default: no shading)");
    command->add_option("--background", options->background, "Background colour, each in [0, 1]")
        ->expected(3)
        ->type_name("R G B");
    command->add_option("--threads", options->threads, "Host threads of the kernel (default: all cores)")
        ->type_name("N");
    command->add_option("--frames", options->frames, "Draw N frames, then exit")->type_name("N");
    command->add_option("--screenshot", options->screenshot, "Write the window's last frame as a PNG image")
        ->check(cNonEmptyPath)
        ->type_name("FILE");
    command->add_option("--stats", options->stats, "Write every frame's timing statistics to FILE")
        ->check(cNonEmptyPath)
        ->type_name("FILE");
    command->add_flag("--verbose", options->verbose, "Print the library's lines on stdout");
    command->callback(
        [options, command, &pStatus]()
        {
            options->levelGiven = command->count("--level") > 0;
            options->targetGiven = command->count("--target") > 0;
            options->threadsGiven = command->count("--threads") > 0;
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
