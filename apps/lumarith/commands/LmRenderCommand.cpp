// lumarith render: a PNG image of a model through the library's ray map, interoperability handler, transfer
// function and performance monitor, cast by a kernel on the host's cores.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/commands/LmRenderOptions.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmSignalCleanup.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmPngWriter.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmRenderPipeline.h>
#include <apps/lumarith/render/LmStatsFile.h>
#include <apps/lumarith/render/LmVolumeView.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

struct RenderOptions
{
    LmRenderOptions picture{LmRenderOptions::eRender};
    std::string output;
    std::string stats;
};

LmRayCastScene withShading(LmRayCastScene pScene, bool pShade)
{
    if (pShade)
        pScene.shading = headlightShading();
    return pScene;
}

int runRender(const RenderOptions& pOptions)
{
    const auto start = std::chrono::steady_clock::now();
    const LmRenderOptions& picture = pOptions.picture;
    std::vector<LmControlPoint> points;
    std::string colormap;
    // The view is checked here, on the unit cube; the model's volume may move its defaults below.
    if (!picture.check() || !picture.transfer(points, colormap) || !picture.checkCamera(LmVolumeView()) ||
        !picture.checkFrameMemory())
        return 1;
    const unsigned int width = picture.width(), height = picture.height();

    std::string error;
    LmPngWriter image(pOptions.output);
    if (!image.open(error))
    {
        printError(error);
        return 1;
    }
    std::unique_ptr<LmStatsFile> stats;
    if (!LmRenderOptions::openStats(pOptions.stats, stats))
        return 1;
    LmModelCheck check(picture.model());
    unsigned int level = 0;
    std::vector<std::string> outputs = {pOptions.output};
    if (!pOptions.stats.empty())
        outputs.push_back(pOptions.stats);
    if (!picture.checkModel(check, level) || !picture.checkOutputs(check.report(), outputs))
        return 1;
    // What the model says of its volume: its box frames the default view, its value range the transfer.
    const LmVolumeView view = picture.volume(check.report());
    if (!picture.checkCamera(view))
        return 1;
    const LmRenderCamera camera = picture.camera(view);

    const unsigned int threads = picture.threads();
    std::vector<uint8_t> rgba;
    bool rendered = false;
    {
        // The library's console lines are for --verbose only.
        const int quiet = picture.verbose() ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::unique_ptr<LmLibraryOutput> redirect(quiet >= 0 ? new LmLibraryOutput(quiet) : nullptr);
        LmRenderPipeline pipeline;
        {
            LmDeviceModel model;
            // The library starts before the model takes device memory, as an application starts it.
            rendered =
                pipeline.start(width, height, points, error) && model.load(check.report(), level, error);
            LmRayCastScene scene = withShading(model.scene(), picture.shade());
            view.apply(scene);
            rendered =
                rendered && pipeline.renderFrame(camera, scene, picture.background(), threads, rgba, error);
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

// The terms of the shading, from the shading itself.
std::string shadingText()
{
    const LmShading shading = headlightShading();
    char text[512];
    std::snprintf(
        text, sizeof text,
        "Shading lights each sample from the eye: its colour c becomes c (%g + %g |n.l|) + %g\n"
        "|n.l|^%g, n the direction of the volume's gradient (central differences half a voxel to\n"
        "either side), l the direction to the eye, faded in as the gradient grows to 1/%g per voxel\n"
        "(in the values the transfer function spans); opacity is unchanged.",
        shading.ambient, shading.diffuse, shading.specular, shading.shininess, 1.0f / shading.flatGradient);
    return text;
}

} // namespace

void addRenderCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = pApp.add_subcommand("render", "Render a model into a PNG image");
    command->footer(
        "Positions are in the model's unit cube [0, 1]^3 (x, y, z as in the voxel files). By default the\n"
        "camera frames the whole model from outside, the finest level is drawn through the bone map, and\n"
        "the volume is shaded.\n"
        "A transfer file holds one control point per line: value r g b a, each in [0, 1], values rising;\n"
        "'#' starts a comment. Opacity a is that of one voxel of the finest level.\n"
        "Colormaps, as such points (colours linear in between): grey runs from 0 0.3 0.3 0.3 0 to\n"
        "1 1 1 1 0.1. The others share one opacity, clear up to value 0.1 (background, noise floor), 0.4\n"
        "at 0.2, 0.6 at 0.4, 0.9 at 1, and begin their colours at 0.1: bone 0.42 0.42 0.54, through\n"
        "0.66 0.78 0.78 at 0.4, to white; hot red 0.6 0 0, through orange 1 0.5 0 at 0.4 and yellow at\n"
        "0.7, to white; cool-warm blue 0.23 0.3 0.75, through light grey at 0.6, to red 0.71 0.02 0.15;\n"
        "viridis its blue 0.25 0.27 0.53, through green, to yellow 0.99 0.91 0.14.\n" +
        shadingText() +
        "\n--no-shade --colormap grey draws the pictures of the former defaults, unshaded grey.");
    options->picture.addModel(*command);
    LmRenderOptions::nonEmptyPath(
        command->add_option("--output", options->output, "PNG image to write")->required())
        ->type_name("IMAGE.png");
    options->picture.addPicture(*command);
    LmRenderOptions::nonEmptyPath(
        command->add_option("--stats", options->stats, "Write the frame's timing statistics to FILE"))
        ->type_name("FILE");
    options->picture.addThreads(*command);
    options->picture.addVerbose(*command);
    command->callback(
        [options, command, &pStatus]()
        {
            options->picture.readGiven(*command);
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
