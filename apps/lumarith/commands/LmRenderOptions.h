#pragma once
// The options that render and view share (the model, the picture's size, level, camera, value range,
// transfer function, shading, background, threads, the library's lines): how each command offers them,
// their checks and messages, and what they come to once the model is known.

#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmStatsFile.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>
#include <apps/lumarith/render/LmVolumeView.h>

#include <memory>
#include <string>
#include <vector>

namespace CLI
{
class App;
class Option;
} // namespace CLI

namespace LmApp
{

class LmRenderOptions
{
public:
    // The command that offers the options: a few of their descriptions say what it draws into.
    enum Command
    {
        eRender,
        eView
    };

    explicit LmRenderOptions(Command pCommand);

    // The model description, the command's positional argument.
    void addModel(CLI::App& pCommand);
    // --size to --background, in that order.
    void addPicture(CLI::App& pCommand);
    void addThreads(CLI::App& pCommand);
    void addVerbose(CLI::App& pCommand);
    // Refuses an empty path as a usage error before any work: it names no file. Returns pOption.
    static CLI::Option* nonEmptyPath(CLI::Option* pOption);
    // Notes which of the options without a default value were given; called as the command runs.
    void readGiven(const CLI::App& pCommand);

    // Checks what needs no file, one message for the first fault; the level is checked against the model.
    bool check() const;
    // The transfer function drawn: the --transfer file, the --colormap map or the default map, and the
    // map's name in pColormap (empty for a file). False with a message when the file or name is no function.
    bool transfer(std::vector<LmControlPoint>& pPoints, std::string& pColormap) const;
    // False with a message when the camera of pVolume's picture is no view.
    bool checkCamera(const LmVolumeView& pVolume) const;
    // False with a message when a frame of the picture's size would not fit in the device's memory.
    bool checkFrameMemory() const;
    // The model's files pass the inspect checks, and the level and channel can be drawn; pLevel the level.
    bool checkModel(LmModelCheck& pCheck, unsigned int& pLevel) const;
    // False with a message when one of pOutputs names a file that the picture reads, or another output.
    bool checkOutputs(const LmModelReport& pModel, const std::vector<std::string>& pOutputs) const;
    // The --stats file at pPath, opened before any work so that an unwritable target is found first; pStats
    // stays empty when pPath is. False with a message when it cannot be opened.
    static bool openStats(const std::string& pPath, std::unique_ptr<LmStatsFile>& pStats);

    // What the model says of its volume, the value range of --range instead of its own.
    LmVolumeView volume(const LmModelReport& pModel) const;
    // The camera: by default it looks at the centre of the volume's box and frames all of it.
    LmVec3 target(const LmVolumeView& pVolume) const;
    LmVec3 eye(const LmVolumeView& pVolume) const;
    LmRenderCamera camera(const LmVolumeView& pVolume) const;

    const std::string& model() const { return _model; }
    const std::string& transferPath() const { return _transfer; }
    unsigned int width() const { return static_cast<unsigned int>(_size[0]); }
    unsigned int height() const { return static_cast<unsigned int>(_size[1]); }
    LmVec3 up() const;
    float fov() const { return static_cast<float>(_fov); }
    bool shade() const { return _shade; }
    float4 background() const;
    // The kernel's host threads: all cores unless --threads says otherwise.
    unsigned int threads() const;
    bool verbose() const { return _verbose; }

private:
    Command _command;
    std::string _model;
    std::vector<long long> _size = {512, 512};
    long long _level = 0;
    bool _levelGiven = false; // otherwise the finest
    std::vector<double> _eye;
    std::vector<double> _target = {0.5, 0.5, 0.5};
    bool _targetGiven = false;  // otherwise the centre of the volume's box
    std::vector<double> _range; // MIN MAX: the values the transfer function spans
    std::vector<double> _up = {0.0, 0.0, 1.0};
    double _fov = 40.0;
    std::string _transfer;
    std::string _colormap; // empty: the default map
    bool _shade;
    std::vector<double> _background = {0.08, 0.08, 0.1};
    long long _threads = 0;
    bool _threadsGiven = false; // otherwise all cores
    bool _verbose = false;
};

} // namespace LmApp
