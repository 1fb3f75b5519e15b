/*
 * Binds the options of a picture to a CLI11 command, checks the parsed values and turns them into
 * what a renderer needs: transfer points, volume view, camera, background and thread count. The
 * add functions run before parsing; readGiven follows it and must precede the checks, because its
 * flags decide whether a level, target or thread count was asked for. check validates the plain
 * numbers first, checkModel then settles the level and guarantees the channel that volume reads.
 * Defaults of the camera depend on the volume, so eye, target and camera take a view of it and
 * compute their result anew at each call.
 */
#include <apps/lumarith/commands/LmRenderOptions.h>

#include <apps/lumarith/commands/LmNonEmptyPath.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/render/LmColormaps.h>
#include <apps/lumarith/render/LmHostGrid.h>

#include <cuda_runtime.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <sstream>
#include <utility>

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

// A stream prints up to six significant digits without trailing zeros, so a message says 0.5 where
// std::to_string would say 0.500000.
std::string numberText(double pValue)
{
    std::ostringstream text;
    text << pValue;
    return text.str();
}

// Has to run before range comparisons: NaN is neither below 0 nor above 1, so a test such as the
// one on the background would let it through. An empty list passes, which covers options that were
// not given.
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

// Reads three elements without a bounds check; the options converted here are declared with
// expected(3), so a given one has them.
LmVec3 toVec3(const std::vector<double>& pValues)
{
    return {static_cast<float>(pValues[0]), static_cast<float>(pValues[1]), static_cast<float>(pValues[2])};
}

// Joins the names with commas and marks the default one, so the help follows the list in
// LmColormaps.
std::string colormapHelp(bool pView)
{
    std::string list;
    for (const std::string& name : LmColormaps::names())
        list += (list.empty() ? "" : ", ") + name + (name == LmColormaps::defaultName() ? " (default)" : "");
    return "Named transfer function: " + list + (pView ? " (c cycles them)" : "");
}

} // namespace

// The shading default is set before addPicture binds the flag, so it holds unless --shade or
// --no-shade is given.
LmRenderOptions::LmRenderOptions(Command pCommand)
    : _command(pCommand), _shade(LmColormaps::shadedByDefault())
{
}

CLI::Option* LmRenderOptions::nonEmptyPath(CLI::Option* pOption)
{
    // The qualified name is needed: inside the class, a plain nonEmptyPath would find this member
    // and not the function that returns the validator.
    return pOption->check(LmApp::nonEmptyPath());
}

void LmRenderOptions::addModel(CLI::App& pCommand)
{
    nonEmptyPath(pCommand.add_option("MODEL", _model, "Model description (NAME.xml)")->required())
        ->type_name("MODEL.xml");
}

// The command kind changes only help texts here; both kinds get the same options, counts and
// bindings.
void LmRenderOptions::addPicture(CLI::App& pCommand)
{
    const bool view = _command == eView;
    pCommand
        .add_option("--size", _size,
                    std::string(view ? "Window" : "Image") + " size in pixels (default 512 512)")
        ->expected(2)
        ->type_name("W H");
    pCommand
        .add_option("--level", _level,
                    std::string("Level of detail to draw") + (view ? " first" : "") +
                        " (default: the finest)")
        ->type_name("L");
    pCommand.add_option("--eye", _eye, "Camera position (default: framing the model)")
        ->expected(3)
        ->type_name("X Y Z");
    pCommand
        .add_option("--target", _target,
                    std::string("Point looked at") + (view ? " and orbited" : "") +
                        " (default: the volume's centre)")
        ->expected(3)
        ->type_name("X Y Z");
    pCommand
        .add_option("--up", _up,
                    std::string("Up direction of the ") + (view ? "view" : "image") + " (default 0 0 1)")
        ->expected(3)
        ->type_name("X Y Z");
    pCommand.add_option("--fov", _fov, "Vertical field of view in degrees (default 40)")->type_name("DEG");
    pCommand
        .add_option("--range", _range,
                    "Channel values MIN to MAX span the transfer function (default: the model's value range "
                    "for ushort and float channels, else the type's)")
        ->expected(2)
        ->type_name("MIN MAX");
    CLI::Option* transfer = nonEmptyPath(pCommand.add_option("--transfer", _transfer,
                                                             std::string("Transfer function file") +
                                                                 (view ? " (t reloads it)" : "")))
                                ->type_name("FILE");
    // Naming both a colormap and a transfer file is a usage error at parsing, so transfer never
    // has to choose between two given sources.
    pCommand.add_option("--colormap", _colormap, colormapHelp(view))->type_name("NAME")->excludes(transfer);
    // The exclamation mark makes --no-shade the negative form of the same flag, storing false in
    // _shade.
    pCommand.add_flag("--shade,!--no-shade", _shade,
                      std::string("Light the volume from the eye by its gradient (default: ") +
                          (LmColormaps::shadedByDefault() ? "shaded" : "no shading") + ")");
    pCommand.add_option("--background", _background, "Background colour, each in [0, 1]")
        ->expected(3)
        ->type_name("R G B");
}

void LmRenderOptions::addThreads(CLI::App& pCommand)
{
    pCommand.add_option("--threads", _threads, "Host threads of the kernel (default: all cores)")
        ->type_name("N");
}

void LmRenderOptions::addVerbose(CLI::App& pCommand)
{
    pCommand.add_flag("--verbose", _verbose, "Print the library's lines on stdout");
}

// Records whether an option was present, which its value alone cannot tell: --level 0 is a
// request, while no --level means the finest. Call it after parsing, on a command that has had
// both addPicture and addThreads, since CLI11 throws when asked to count an option it does not
// know.
void LmRenderOptions::readGiven(const CLI::App& pCommand)
{
    _levelGiven = pCommand.count("--level") > 0;
    _targetGiven = pCommand.count("--target") > 0;
    _threadsGiven = pCommand.count("--threads") > 0;
}

// Checks what can be judged without the model or the device, stopping at the first bad value with
// a message. The level waits for checkModel, which knows how many there are.
bool LmRenderOptions::check() const
{
    for (long long extent : _size)
        if (extent < 1 || extent > cMaxImageSize)
        {
            printError("--size " + std::to_string(extent) + " is out of range (1 to " +
                       std::to_string(cMaxImageSize) + " pixels per axis)");
            return false;
        }
    if (!checkFinite("--range", _range))
        return false;
    // Equal ends are refused too, so --range 5 5 fails: the transfer function needs a span above
    // zero. An empty vector means the option was not given, and the indices are not touched.
    if (!_range.empty() && !(_range[0] < _range[1]))
    {
        printError("--range " + numberText(_range[0]) + " " + numberText(_range[1]) +
                   " is empty: MIN must be below MAX");
        return false;
    }
    if (!checkFinite("--eye", _eye) || !checkFinite("--target", _target) || !checkFinite("--up", _up) ||
        !checkFinite("--fov", {_fov}) || !checkFinite("--background", _background))
        return false;
    // Below this the camera's distances and directions, in single precision, no longer form a view.
    if (!(_fov >= cMinFov && _fov < 180.0))
    {
        printError("--fov " + numberText(_fov) + " is out of range (" + numberText(cMinFov) +
                   " to less than 180 degrees)");
        return false;
    }
    for (double component : _background)
        if (component < 0.0 || component > 1.0)
        {
            printError("--background " + numberText(component) + " is out of range (0 to 1)");
            return false;
        }
    // Only a given count is checked; otherwise threads() ignores _threads.
    if (_threadsGiven && (_threads < 1 || _threads > cMaxThreads))
    {
        printError("--threads " + std::to_string(_threads) + " is out of range (1 to " +
                   std::to_string(cMaxThreads) + ")");
        return false;
    }
    return true;
}

// Takes the points from one source: the file if there is one, else the named colormap, else the
// default map. pColormap receives the name used and is empty for a file.
bool LmRenderOptions::transfer(std::vector<LmControlPoint>& pPoints, std::string& pColormap) const
{
    std::string error;
    pColormap = _transfer.empty() ? (_colormap.empty() ? LmColormaps::defaultName() : _colormap) : "";
    if (_transfer.empty() ? !LmColormaps::points(pColormap, pPoints, error)
                          : !LmTransferFunctionText::read(_transfer, pPoints, error))
    {
        printError(error);
        return false;
    }
    return true;
}

// Builds the real camera and asks it, so the test covers given and default positions alike. The
// answer can change with the volume, because a missing --eye or --target is derived from its box;
// repeat the check when the view changes.
bool LmRenderOptions::checkCamera(const LmVolumeView& pVolume) const
{
    if (camera(pVolume).isValid())
        return true;
    printError("no view: --eye and --target must differ, and --up must not lie along the view direction");
    return false;
}

bool LmRenderOptions::checkFrameMemory() const
{
    // Widening comes before the product, as the largest size needs it: 16384 x 16384 x 128 is 2^35
    // bytes, beyond 32 bits. The default 512 x 512 comes to 32 MiB.
    const uint64_t frameBytes = uint64_t(width()) * height() * cFrameBytesPerPixel;
    cudaDeviceProp device;
    // Compares with the total memory of device 0, not with what is free, so it refuses only sizes
    // that could not fit even on an idle device. If the properties cannot be read, the check is
    // passed over.
    if (cudaGetDeviceProperties(&device, 0) == cudaSuccess && frameBytes > device.totalGlobalMem)
    {
        printError("--size " + std::to_string(width()) + " " + std::to_string(height()) + " needs about " +
                   formatBytes(frameBytes) + " of device memory, more than the device's " +
                   formatBytes(device.totalGlobalMem));
        return false;
    }
    return true;
}

// Reads the description, checks the files and picks the level to draw. pLevel is written only on
// success.
bool LmRenderOptions::checkModel(LmModelCheck& pCheck, unsigned int& pLevel) const
{
    if (!pCheck.readDescription(_verbose))
        return false;
    {
        LmProgressBar progress;
        pCheck.checkFiles(progress);
    }
    const std::vector<std::string> faults = pCheck.faults();
    // Prints all faults before failing, so one run shows everything that is wrong with the model.
    for (const std::string& fault : faults)
        printError(fault);
    if (!faults.empty())
        return false;
    const LmModelReport& model = pCheck.report();
    if (model.levels.empty() || model.channelTypes.empty())
    {
        printError(_model + ": the model has no " + (model.levels.empty() ? "level" : "channel") +
                   " to render");
        return false;
    }
    // The test above ensures at least one level, so this is never negative. With 5 levels finest
    // is 4: --level 4 is accepted, 5 and -1 are refused, and no --level gives 4.
    const long long finest = static_cast<long long>(model.levels.size()) - 1;
    if (_levelGiven && (_level < 0 || _level > finest))
    {
        printError("--level " + std::to_string(_level) + " does not exist: the model has levels 0 to " +
                   std::to_string(finest));
        return false;
    }
    pLevel = static_cast<unsigned int>(_levelGiven ? _level : finest);
    return true;
}

// Refuses an output that is one of the files being read, which writing would destroy. pOutputs
// must start with the image, because the first entry is labelled as such for the comparison with
// the next: the same path for both gives a message that it "is also the image".
bool LmRenderOptions::checkOutputs(const LmModelReport& pModel,
                                   const std::vector<std::string>& pOutputs) const
{
    std::vector<std::pair<std::string, std::string>> inputs = {{_model, "a file of the model"}};
    for (const LmModelLevel& level : pModel.levels)
    {
        inputs.push_back({level.nodeFile, "a file of the model"});
        for (const LmModelBrickFile& brick : level.brickFiles)
            inputs.push_back({brick.path, "a file of the model"});
    }
    if (!_transfer.empty())
        inputs.push_back({_transfer, "the transfer function file"});
    for (const std::string& output : pOutputs)
    {
        for (const auto& input : inputs)
            if (isSameFile(output, input.first))
            {
                printError(output + ": is " + input.second + ", not an output");
                return false;
            }
        // The statistics file, the last output, is checked against the image too.
        inputs.push_back({output, "also the image"});
    }
    return true;
}

// Success with a null pStats means that no statistics were asked for, so callers test the pointer
// before using it.
bool LmRenderOptions::openStats(const std::string& pPath, std::unique_ptr<LmStatsFile>& pStats)
{
    pStats.reset();
    if (pPath.empty())
        return true;
    pStats.reset(new LmStatsFile(pPath));
    std::string error;
    if (!pStats->open(error))
    {
        printError(error);
        return false;
    }
    return true;
}

// Needs a model that passed checkModel, since front() on an empty channel list is undefined. The
// range from --range is set after read, so that it replaces the one found for the model.
LmVolumeView LmRenderOptions::volume(const LmModelReport& pModel) const
{
    LmVolumeView view;
    view.read(_model, pModel.resolution, pModel.channelTypes.front());
    if (!_range.empty())
        view.setValueRange(_range[0], _range[1]);
    return view;
}

LmVec3 LmRenderOptions::target(const LmVolumeView& pVolume) const
{
    return _targetGiven ? toVec3(_target) : pVolume.boxCentre();
}

// The default eye is placed from the target in use, so giving only --target moves the camera along
// with it. Field of view and image size enter too, as they decide the distance at which the box
// fits.
LmVec3 LmRenderOptions::eye(const LmVolumeView& pVolume) const
{
    return _eye.empty() ? LmRenderCamera::framingEye(target(pVolume), LmRenderCamera::defaultViewDirection(),
                                                     fov(), width(), height(), pVolume.boxSize())
                        : toVec3(_eye);
}

LmRenderCamera LmRenderOptions::camera(const LmVolumeView& pVolume) const
{
    return LmRenderCamera(eye(pVolume), target(pVolume), up(), fov(), width(), height());
}

LmVec3 LmRenderOptions::up() const
{
    return toVec3(_up);
}

// Alpha is fixed at 1, so the background is opaque.
float4 LmRenderOptions::background() const
{
    return make_float4(static_cast<float>(_background[0]), static_cast<float>(_background[1]),
                       static_cast<float>(_background[2]), 1.0f);
}

// Passing 0 leaves the count to LmHostGrid when --threads was not given. The cast loses nothing,
// because check has limited a given count to 1 to 1024.
unsigned int LmRenderOptions::threads() const
{
    return LmHostGrid::threadCount(_threadsGiven ? static_cast<unsigned int>(_threads) : 0u);
}

} // namespace LmApp
