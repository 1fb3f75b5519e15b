// lumarith render: a PNG image of a model through the library's ray map, interoperability handler, transfer
// function and performance monitor, cast by a kernel on the host's cores.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmSignalCleanup.h>
#include <apps/lumarith/render/LmColormaps.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmPngWriter.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmRenderPipeline.h>
#include <apps/lumarith/render/LmStatsFile.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>
#include <apps/lumarith/render/LmVolumeView.h>

#include <cuda_runtime.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

const long long cMaxImageSize = 16384;
const long long cMaxThreads = 1024;
const double cMinFov = 0.01;
// Device memory a frame takes per pixel: the ray map (16 bytes), the colour target and its texture (8), the
// monitor's kernel timers and mask (65), with room to spare.
const uint64_t cFrameBytesPerPixel = 128;

struct RenderOptions
{
    std::string model;
    std::string output;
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
    std::string stats;
    long long threads = 0;
    bool threadsGiven = false; // otherwise all cores
    bool verbose = false;
};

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

// An empty path names no file: refused as a usage error before any work.
const CLI::Validator
    cNonEmptyPath([](std::string& pPath)
                  { return pPath.empty() ? std::string("an empty path names no file") : std::string(); },
                  "", "non-empty path");

LmVec3 toVec3(const std::vector<double>& pValues)
{
    return {static_cast<float>(pValues[0]), static_cast<float>(pValues[1]), static_cast<float>(pValues[2])};
}

// The camera of the options: by default it looks at the centre of the volume's box and frames all of it.
LmRenderCamera makeCamera(const RenderOptions& pOptions, const LmVolumeView& pView, unsigned int pWidth,
                          unsigned int pHeight)
{
    const LmVec3 target = pOptions.targetGiven ? toVec3(pOptions.target) : pView.boxCentre();
    const LmVec3 eye =
        pOptions.eye.empty()
            ? LmRenderCamera::framingEye(target, LmRenderCamera::defaultViewDirection(),
                                         static_cast<float>(pOptions.fov), pWidth, pHeight, pView.boxSize())
            : toVec3(pOptions.eye);
    return LmRenderCamera(eye, target, toVec3(pOptions.up), static_cast<float>(pOptions.fov), pWidth,
                          pHeight);
}

// Checks what needs no file; the level is checked against the model later.
bool checkOptions(const RenderOptions& pOptions)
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
    // Below this the camera's distances and directions, in single precision, no longer form a view.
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
    return true;
}

// The model's files pass the inspect checks, and the level and channel can be rendered.
bool checkModel(const RenderOptions& pOptions, LmModelCheck& pCheck, unsigned int& pLevel)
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

// The image and the statistics file replace what their paths name: never a file the render reads.
bool checkOutputs(const RenderOptions& pOptions, const LmModelReport& pModel)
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
    std::vector<std::string> outputs = {pOptions.output};
    if (!pOptions.stats.empty())
        outputs.push_back(pOptions.stats);
    for (const std::string& output : outputs)
    {
        for (const auto& input : inputs)
            if (isSameFile(output, input.first))
            {
                printError(output + ": is " + input.second + ", not an output");
                return false;
            }
        // The statistics file is checked against the image too.
        inputs.push_back({output, "also the image"});
    }
    return true;
}

LmRayCastScene withShading(LmRayCastScene pScene, bool pShade)
{
    if (pShade)
        pScene.shading = headlightShading();
    return pScene;
}

int runRender(const RenderOptions& pOptions)
{
    const auto start = std::chrono::steady_clock::now();
    if (!checkOptions(pOptions))
        return 1;
    std::vector<LmControlPoint> points = LmTransferFunctionText::defaultRamp();
    std::string error;
    if ((!pOptions.transfer.empty() && !LmTransferFunctionText::read(pOptions.transfer, points, error)) ||
        (!pOptions.colormap.empty() && !LmColormaps::points(pOptions.colormap, points, error)))
    {
        printError(error);
        return 1;
    }
    const unsigned int width = static_cast<unsigned int>(pOptions.size[0]);
    const unsigned int height = static_cast<unsigned int>(pOptions.size[1]);
    // The view is checked here, on the unit cube; the model's volume may move its defaults below.
    if (!makeCamera(pOptions, LmVolumeView(), width, height).isValid())
    {
        printError("no view: --eye and --target must differ, and --up must not lie along the view direction");
        return 1;
    }

    const uint64_t frameBytes = uint64_t(width) * height * cFrameBytesPerPixel;
    cudaDeviceProp device;
    if (cudaGetDeviceProperties(&device, 0) == cudaSuccess && frameBytes > device.totalGlobalMem)
    {
        printError("--size " + std::to_string(width) + " " + std::to_string(height) + " needs about " +
                   formatBytes(frameBytes) + " of device memory, more than the device's " +
                   formatBytes(device.totalGlobalMem));
        return 1;
    }

    LmPngWriter image(pOptions.output);
    if (!image.open(error))
    {
        printError(error);
        return 1;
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
    unsigned int level = 0;
    if (!checkModel(pOptions, check, level) || !checkOutputs(pOptions, check.report()))
        return 1;
    // What the model says of its volume: its box frames the default view, its value range the transfer.
    LmVolumeView view;
    view.read(pOptions.model, check.report().resolution, check.report().channelTypes.front());
    if (!pOptions.range.empty())
        view.setValueRange(pOptions.range[0], pOptions.range[1]);
    const LmRenderCamera camera = makeCamera(pOptions, view, width, height);
    if (!camera.isValid())
    {
        printError("no view: --eye and --target must differ, and --up must not lie along the view direction");
        return 1;
    }

    const unsigned int threads =
        LmHostGrid::threadCount(pOptions.threadsGiven ? static_cast<unsigned int>(pOptions.threads) : 0u);
    std::vector<uint8_t> rgba;
    bool rendered = false;
    {
        // The library's console lines are for --verbose only.
        const int quiet = pOptions.verbose ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::unique_ptr<LmLibraryOutput> redirect(quiet >= 0 ? new LmLibraryOutput(quiet) : nullptr);
        LmRenderPipeline pipeline;
        {
            LmDeviceModel model;
            // The library starts before the model takes device memory, as an application starts it.
            rendered =
                pipeline.start(width, height, points, error) && model.load(check.report(), level, error);
            LmRayCastScene scene = withShading(model.scene(), pOptions.shade);
            view.apply(scene);
            rendered = rendered &&
                       pipeline.renderFrame(camera, scene,
                                            make_float4(static_cast<float>(pOptions.background[0]),
                                                        static_cast<float>(pOptions.background[1]),
                                                        static_cast<float>(pOptions.background[2]), 1.0f),
                                            threads, rgba, error);
        }
        // The monitor's records live on the device until the pipeline stops.
        if (rendered && stats)
            rendered = stats->save(error);
        pipeline.stop();
        redirect.reset();
        if (quiet >= 0)
            close(quiet);
    }
    if (!rendered)
    {
        printError(error);
        return 1;
    }
    // The statistics go into place after the image, so that a run that fails leaves both as they were.
    if (!image.write(rgba.data(), width, height, error) || (stats && !stats->stage(error)))
    {
        printError(error);
        return 1;
    }
    {
        // An interrupt waits until both files are in place, so that it never leaves one of them new.
        LmSignalCleanup::Block block;
        if (!image.commit(error) || (stats && !stats->commit(error)))
        {
            printError(error);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("image: %s\n", pOptions.output.c_str());
    std::printf("%u x %u pixels of level %u on %u thread%s, %.2f s\n", width, height, level, threads,
                threads == 1 ? "" : "s", seconds);
    return 0;
}

} // namespace

void addRenderCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = pApp.add_subcommand("render", "Render a model into a PNG image");
    command->footer(
        "Positions are in the model's unit cube [0, 1]^3 (x, y, z as in the voxel files). By default the\n"
        "camera frames the whole model from outside, the finest level is drawn, and a grey-to-white ramp\n"
        "whose opacity rises with the value maps voxels to colours (zero voxels are transparent).\n"
        "A transfer file holds one control point per line: value r g b a, each in [0, 1], values rising;\n"
        "'#' starts a comment. Opacity a is that of one voxel of the finest level.");
    command->add_option("MODEL", options->model, "Model description (NAME.xml)")
        ->required()
        ->check(cNonEmptyPath)
        ->type_name("MODEL.xml");
    command->add_option("--output", options->output, "PNG image to write")
        ->required()
        ->check(cNonEmptyPath)
        ->type_name("IMAGE.png");
    command->add_option("--size", options->size, "Image size in pixels (default 512 512)")
        ->expected(2)
        ->type_name("W H");
    command->add_option("--level", options->level, "Level of detail to draw (default: the finest)")
        ->type_name("L");
    command->add_option("--eye", options->eye, "Camera position (default: framing the model)")
        ->expected(3)
        ->type_name("X Y Z");
    command->add_option("--target", options->target, "Point looked at (default: the volume's centre)")
        ->expected(3)
        ->type_name("X Y Z");
    command->add_option("--up", options->up, "Up direction of the image (default 0 0 1)")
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
    CLI::Option* transfer = command->add_option("--transfer", options->transfer, "Transfer function file")
                                ->check(cNonEmptyPath)
                                ->type_name("FILE");
    command
        ->add_option("--colormap", options->colormap,
                     "Named transfer function: grey (default), bone, hot, "
                     "cool-warm, viridis")
        ->type_name("NAME")
        ->excludes(transfer);
    command->add_flag("--shade,!--no-shade", options->shade,
                      "Light the volume from the eye by its gradient (default: no shading)");
    command->add_option("--background", options->background, "Background colour, each in [0, 1]")
        ->expected(3)
        ->type_name("R G B");
    command->add_option("--stats", options->stats, "Write the frame's timing statistics to FILE")
        ->check(cNonEmptyPath)
        ->type_name("FILE");
    command->add_option("--threads", options->threads, "Host threads of the kernel (default: all cores)")
        ->type_name("N");
    command->add_flag("--verbose", options->verbose, "Print the library's lines on stdout");
    command->callback(
        [options, command, &pStatus]()
        {
            options->levelGiven = command->count("--level") > 0;
            options->targetGiven = command->count("--target") > 0;
            options->threadsGiven = command->count("--threads") > 0;
            try
            {
                pStatus = runRender(*options);
            }
            catch (const std::exception& error)
            {
                printError(std::string("render failed: ") + error.what());
                pStatus = 1;
            }
        });
}

} // namespace LmApp
