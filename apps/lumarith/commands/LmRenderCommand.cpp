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
    if (!pOptions.stats.empty())
    {
        stats.reset(new LmStatsFile(pOptions.stats));
        if (!stats->open(error))
        {
            printError(error);
            return 1;
        }
    }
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
