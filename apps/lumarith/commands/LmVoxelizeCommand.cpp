// lumarith voxelize: a raw volume becomes a multi-level model (node and brick files per level) and its
// XML description. The model is built in a hidden staging directory and moved into place file by file,
// the description last: a model that has its description is complete, and a failed run removes everything
// it created.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelStaging.h>
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <Lumarith/SlStructure/LmWriter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmDataTypeHandler Types;
typedef SlVoxelizer::LmLevelFormat Format;

const unsigned int cBrickWidth = Format::cDefaultBrickWidth;
// Node words hold 32-bit node counts: level 10 (1024³ nodes) is the finest a model can have.
const unsigned int cMaxResolution = cBrickWidth << Format::cMaxLevel;

struct VoxelizeOptions
{
    std::string input;
    std::vector<long long> size;
    std::string type;
    std::string output;
    std::string name;
    bool force = false;
    bool verbose = false;
    long long threads = 0; // 0: every core the process may run on
};

struct Volume
{
    uint64_t size[3] = {0, 0, 0};
    VoxelType type = Types::eUChar;
    unsigned int resolution = 0; // padded cube
    unsigned int finestLevel = 0;
    std::string name;
};

bool resolveVolume(const VoxelizeOptions& pOptions, Volume& pVolume)
{
    const LmVolumeName fromName = parseVolumeName(pOptions.input);
    if (!pOptions.size.empty())
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            if (pOptions.size[axis] < 1 || pOptions.size[axis] > cMaxResolution)
            {
                printError("--size " + std::to_string(pOptions.size[axis]) + " is out of range (1 to " +
                           std::to_string(cMaxResolution) + " voxels per axis)");
                return false;
            }
            pVolume.size[axis] = static_cast<uint64_t>(pOptions.size[axis]);
        }
    }
    else if (fromName.matches)
    {
        for (int axis = 0; axis < 3; ++axis)
            pVolume.size[axis] = fromName.size[axis];
    }
    else
    {
        printError(pOptions.input + ": the volume size is unknown: give --size X Y Z or name the file " +
                   "name_XxYxZ_type.raw");
        return false;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        if (pVolume.size[axis] < 1 || pVolume.size[axis] > cMaxResolution)
        {
            printError(pOptions.input + ": the size in the file name is out of range (1 to " +
                       std::to_string(cMaxResolution) + " voxels per axis)");
            return false;
        }
    }

    if (!pOptions.type.empty())
    {
        if (!parseVoxelType(pOptions.type, pVolume.type))
        {
            printError("unknown voxel type '" + pOptions.type + "' (known types: " + voxelTypeNames() + ")");
            return false;
        }
    }
    else if (fromName.matches)
    {
        if (!parseVoxelType(fromName.typeName, pVolume.type))
        {
            printError(pOptions.input + ": unknown voxel type '" + fromName.typeName +
                       "' in the file name (known types: " + voxelTypeNames() + ")");
            return false;
        }
    }
    else
    {
        printError(pOptions.input + ": the voxel type is unknown: give --type T or name the file " +
                   "name_XxYxZ_type.raw");
        return false;
    }

    pVolume.name = pOptions.name.empty() ? fromName.stem : pOptions.name;
    if (pVolume.name.empty() || pVolume.name.find('/') != std::string::npos || pVolume.name == "." ||
        pVolume.name == "..")
    {
        printError("'" + pVolume.name + "' cannot name a model: give --name NAME without a slash");
        return false;
    }
    pVolume.resolution = SlVoxelizer::LmRAWFileReader::getPaddedResolution(
        static_cast<unsigned int>(pVolume.size[0]), static_cast<unsigned int>(pVolume.size[1]),
        static_cast<unsigned int>(pVolume.size[2]));
    pVolume.finestLevel = SlVoxelizer::LmIRAWFileReader::getFinestLevel(pVolume.resolution);
    return true;
}

bool checkInput(const std::string& pInput, const Volume& pVolume)
{
    struct stat info;
    if (stat(pInput.c_str(), &info) != 0)
    {
        printError(pInput + ": cannot read the input: " + errorText());
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        printError(pInput + ": the input is not a regular file");
        return false;
    }
    const int fd = open(pInput.c_str(), O_RDONLY);
    if (fd < 0)
    {
        printError(pInput + ": cannot read the input: " + errorText());
        return false;
    }
    close(fd);
    const uint64_t voxelBytes = Types::canalByteSize(pVolume.type);
    const uint64_t expected = pVolume.size[0] * pVolume.size[1] * pVolume.size[2] * voxelBytes;
    if (static_cast<uint64_t>(info.st_size) != expected)
    {
        printError(pInput + ": the file holds " + std::to_string(info.st_size) + " bytes, but " +
                   std::to_string(pVolume.size[0]) + " x " + std::to_string(pVolume.size[1]) + " x " +
                   std::to_string(pVolume.size[2]) + " voxels of " + Types::getTypeName(pVolume.type) +
                   " take " + std::to_string(expected) + " bytes");
        return false;
    }
    return true;
}

// Shows the library's progress as a bar on stderr; the library's own lines still go to stdout (the log).
class VoxelizeProgress : public SlVoxelizer::LmProgressObserver
{
public:
    VoxelizeProgress() { _bar.update("reading", 0.0); }
    void onConversionStep(unsigned int pStep) override
    {
        LmProgressObserver::onConversionStep(pStep);
        _level.clear();
    }
    void onVolumeSlab(unsigned int pZ, unsigned int pNodeResolution) override
    {
        _bar.update("reading", static_cast<double>(pZ + 1) / pNodeResolution);
    }
    void onBordersRow(unsigned int pY, unsigned int pZ, unsigned int pNodeResolution, unsigned int pChannel,
                      unsigned int pChannels) override
    {
        LmProgressObserver::onBordersRow(pY, pZ, pNodeResolution, pChannel, pChannels);
        _bar.update(_level + "borders", rowFraction(pY, pZ, pNodeResolution));
    }
    void onPyramidLevel(unsigned int pLevel) override
    {
        LmProgressObserver::onPyramidLevel(pLevel);
        _level = "L" + std::to_string(pLevel) + " ";
    }
    void onPyramidRow(unsigned int pLevel, unsigned int pY, unsigned int pZ,
                      unsigned int pNodeResolution) override
    {
        LmProgressObserver::onPyramidRow(pLevel, pY, pZ, pNodeResolution);
        _bar.update(_level + "mipmap", rowFraction(pY, pZ, pNodeResolution));
    }
    void clear() { _bar.clear(); }

private:
    static double rowFraction(unsigned int pY, unsigned int pZ, unsigned int pN)
    {
        return (static_cast<double>(pZ) * pN + pY + 1) / (static_cast<double>(pN) * pN);
    }

    LmProgressBar _bar;
    std::string _level;
};

bool runLibrary(const VoxelizeOptions& pOptions, const Volume& pVolume, const std::string& pDirectory,
                const std::string& pLogFile, const std::vector<LmModelLevelFiles>& pLevels,
                uint64_t& pNonEmptyVoxels)
{
    const std::string base = pDirectory + "/" + pVolume.name;
    int logFd = -1;
    if (!pOptions.verbose)
    {
        logFd = open(pLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (logFd < 0)
        {
            printError(pLogFile + ": cannot create the log: " + errorText());
            return false;
        }
    }
    bool done = false;
    {
        // With --verbose the library's own lines show the progress.
        std::unique_ptr<VoxelizeProgress> progress;
        std::unique_ptr<LmLibraryOutput> redirect;
        if (logFd >= 0)
        {
            progress.reset(new VoxelizeProgress());
            redirect.reset(new LmLibraryOutput(logFd));
        }

        SlVoxelizer::LmRAWFileReader reader;
        reader.setInputFilename(pOptions.input);
        reader.setProgressObserver(progress.get());
        reader.setFilename(base);
        reader.setDataType(pVolume.type);
        reader.setThreadCount(static_cast<unsigned int>(pOptions.threads));
        reader.setVolumeSize(static_cast<unsigned int>(pVolume.size[0]),
                             static_cast<unsigned int>(pVolume.size[1]),
                             static_cast<unsigned int>(pVolume.size[2]));
        done = reader.read();
        pNonEmptyVoxels = reader.getNonEmptyVoxelCount();

        if (done)
        {
            SlStructure::LmWriter writer;
            writer.setModelDirectory(pDirectory.c_str());
            writer.setModelName(pVolume.name.c_str());
            writer.setModelMaxResolution(pVolume.finestLevel);
            writer.setBrickWidth(cBrickWidth);
            writer.setNbDataChannels(1);
            writer.setDataTypeNames({Types::getTypeName(pVolume.type)});
            // Every level file must be there before the description claims the model.
            for (const LmModelLevelFiles& level : pLevels)
                for (const std::string& file : {level.nodeFile, level.brickFile})
                    if (done && regularFileSize(file) < 0)
                    {
                        printError(file + ": the library did not create this level file");
                        done = false;
                    }
            done = done && writer.write();
        }
        redirect.reset();
        if (progress)
            progress->clear();
    }
    if (logFd >= 0 && close(logFd) != 0)
    {
        printError(pLogFile + ": cannot write the log: " + errorText());
        done = false;
    }
    return done;
}

void printSummary(const Volume& pVolume, const std::string& pDescription,
                  const std::vector<LmModelLevelFiles>& pLevels, uint64_t pNonEmptyVoxels, double pSeconds)
{
    const uint64_t brickBytes = Format::getBrickBytes(cBrickWidth, pVolume.type);
    std::printf("model: %s\n", pDescription.c_str());
    std::printf("volume: %llu x %llu x %llu %s, resolution %u, %zu level%s, brick width %u\n",
                static_cast<unsigned long long>(pVolume.size[0]),
                static_cast<unsigned long long>(pVolume.size[1]),
                static_cast<unsigned long long>(pVolume.size[2]), Types::getTypeName(pVolume.type).c_str(),
                pVolume.resolution, pLevels.size(), pLevels.size() == 1 ? "" : "s", cBrickWidth);
    std::printf("%5s %10s %12s %10s %12s\n", "level", "nodes", "bricks", "occupancy", "bytes");
    uint64_t total = static_cast<uint64_t>(std::max(0LL, regularFileSize(pDescription)));
    for (size_t level = 0; level < pLevels.size(); ++level)
    {
        const uint64_t nodes = Format::getNodeCount(static_cast<unsigned int>(level));
        const uint64_t nodeBytes =
            static_cast<uint64_t>(std::max(0LL, regularFileSize(pLevels[level].nodeFile)));
        const uint64_t bricksBytes =
            static_cast<uint64_t>(std::max(0LL, regularFileSize(pLevels[level].brickFile)));
        const uint64_t bricks = bricksBytes / brickBytes;
        total += nodeBytes + bricksBytes;
        std::printf("%5zu %10llu %12llu %9.2f%% %12llu\n", level, static_cast<unsigned long long>(nodes),
                    static_cast<unsigned long long>(bricks), 100.0 * bricks / nodes,
                    static_cast<unsigned long long>(nodeBytes + bricksBytes));
    }
    const uint64_t voxels = pVolume.size[0] * pVolume.size[1] * pVolume.size[2];
    std::printf("non-empty voxels: %llu of %llu (%.2f%%)\n", static_cast<unsigned long long>(pNonEmptyVoxels),
                static_cast<unsigned long long>(voxels), 100.0 * pNonEmptyVoxels / voxels);
    std::printf("bytes written: %llu (%s)\n", static_cast<unsigned long long>(total),
                formatBytes(total).c_str());
    std::printf("time: %.3f s\n", pSeconds);
}

// The most a model can take on disk: every node file whole, and a brick for every node of each level that
// lies over the volume.
uint64_t estimateModelBytes(const Volume& pVolume)
{
    const uint64_t brickBytes = Format::getBrickBytes(cBrickWidth, pVolume.type);
    uint64_t total = 0;
    for (unsigned int level = 0; level <= pVolume.finestLevel; ++level)
    {
        // Voxels of the finest level per node of this level.
        const uint64_t span = uint64_t(cBrickWidth) << (pVolume.finestLevel - level);
        uint64_t covered = 1;
        for (int axis = 0; axis < 3; ++axis)
            covered *= (pVolume.size[axis] + span - 1) / span;
        total += Format::getNodeFileBytes(level) + covered * brickBytes;
    }
    return total;
}

// Says how a volume that is not a power-of-two cube is padded and what the model may take, and refuses a
// model the file system has no room for before anything is written.
bool checkRoom(const Volume& pVolume, const std::string& pDirectory)
{
    const uint64_t estimate = estimateModelBytes(pVolume);
    const uint64_t r = pVolume.resolution;
    if (pVolume.size[0] != r || pVolume.size[1] != r || pVolume.size[2] != r)
        std::printf("padding %llu x %llu x %llu to %llu x %llu x %llu voxels: the model takes up to %s\n",
                    static_cast<unsigned long long>(pVolume.size[0]),
                    static_cast<unsigned long long>(pVolume.size[1]),
                    static_cast<unsigned long long>(pVolume.size[2]), static_cast<unsigned long long>(r),
                    static_cast<unsigned long long>(r), static_cast<unsigned long long>(r),
                    formatBytes(estimate).c_str());
    std::fflush(stdout);
    // The nearest directory that exists is where the files will be.
    std::string existing = pDirectory;
    while (!pathExists(existing) && existing != directoryOf(existing))
        existing = directoryOf(existing);
    uint64_t available = 0;
    if (freeBytes(existing, available) && available < estimate)
    {
        printError(pDirectory + ": no space: the model may take up to " + formatBytes(estimate) +
                   ", the file system has " + formatBytes(available) + " free");
        return false;
    }
    return true;
}

int runVoxelize(const VoxelizeOptions& pOptions)
{
    const auto start = std::chrono::steady_clock::now();
    Volume volume;
    if (!resolveVolume(pOptions, volume) || !checkInput(pOptions.input, volume))
        return 1;

    std::string directory = pOptions.output;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    LmModelStaging staging(directory, volume.name, volume.finestLevel, cBrickWidth,
                           Types::getTypeName(volume.type));
    const LmModelFiles& model = staging.model();
    staging.recoverKilledRuns();
    if (!checkRoom(volume, directory) || !staging.checkNoModel(pOptions.force) || !staging.begin())
        return 1;

    uint64_t nonEmptyVoxels = 0;
    const LmModelFiles& staged = staging.staged();
    if (!runLibrary(pOptions, volume, staging.stagingDirectory(), staged.log, staged.levels,
                    nonEmptyVoxels) ||
        !staging.commit(!pOptions.verbose))
    {
        staging.abort();
        printError(pOptions.input + ": voxelization failed; the partial model in " + directory +
                   " was removed");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printSummary(volume, model.description, model.levels, nonEmptyVoxels, seconds);
    return 0;
}

} // namespace

void addVoxelizeCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<VoxelizeOptions>();
    CLI::App* command = pApp.add_subcommand("voxelize", "Turn a raw volume into a multi-level voxel model");
    command->footer("The size and type may instead come from an input named name_XxYxZ_type.raw.\n"
                    "Writes DIR/NAME_BR8_B1_L<l>.nodes and DIR/NAME_BR8_B1_L<l>_C0_<type>.bricks for every\n"
                    "level, then DIR/NAME.xml; the library's progress lines go to DIR/NAME.log.");
    command->add_option("INPUT", options->input, "Raw volume: X x Y x Z voxels, little-endian, x fastest")
        ->required()
        ->type_name("FILE");
    command->add_option("--size", options->size, "Voxels per axis of the volume: X Y Z, each 1 to 8192")
        ->expected(3)
        ->type_name("N");
    command->add_option("--type", options->type, "Voxel type: " + voxelTypeNames())->type_name("T");
    command->add_option("--output", options->output, "Directory of the model (created when missing)")
        ->required()
        ->type_name("DIR");
    command
        ->add_option("--name", options->name, "Model name (default: the input's name without size and type)")
        ->type_name("NAME");
    command->add_flag("--force", options->force, "Replace an existing model of the same name");
    command
        ->add_option("--threads", options->threads,
                     "Threads of the conversion (default: every core; the files are the same for any count)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    command->add_flag("--verbose", options->verbose, "Print the library's progress lines on stdout, no log");
    command->callback(
        [options, &pStatus]()
        {
            try
            {
                pStatus = runVoxelize(*options);
            }
            catch (const std::exception& error)
            {
                printError(std::string("voxelize failed: ") + error.what());
                pStatus = 1;
            }
        });
}

} // namespace LmApp
