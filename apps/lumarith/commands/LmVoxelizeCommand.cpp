// lumarith voxelize: a raw volume becomes a multi-level model (node and brick files per level) and its
// XML description. The model is built in a hidden staging directory and moved into place file by file,
// the description last: a model that has its description is complete, and a failed run removes everything
// it created.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <Lumarith/SlStructure/LmWriter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/file.h>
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
};

// Everything a run may create, so that a failure, or a signal, takes it all back: the model is built in a
// staging directory inside the output directory, which holds only files of this run.
struct CreatedPaths
{
    std::vector<std::string> files;       // files the run may create in the staging directory
    std::string staging;                  // the staging directory, once created
    std::vector<std::string> directories; // output directories that did not exist, outermost first
    int lockFd = -1;                      // the lock on the staging directory, held while the run lives
};

const CreatedPaths* gPendingCleanup = nullptr;

void removeCreated(const CreatedPaths& pPaths)
{
    for (const std::string& file : pPaths.files)
        unlink(file.c_str());
    if (!pPaths.staging.empty())
        rmdir(pPaths.staging.c_str());
    for (auto it = pPaths.directories.rbegin(); it != pPaths.directories.rend(); ++it)
        rmdir(it->c_str());
}

// Only async-signal-safe calls: unlink and rmdir of names prepared before the run.
extern "C" void onSignal(int pSignal)
{
    if (gPendingCleanup != nullptr)
        removeCreated(*gPendingCleanup);
    std::signal(pSignal, SIG_DFL);
    std::raise(pSignal);
}

const int cCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes what the run created unless the run is committed: on failure, on an exception, on a signal.
class CleanupGuard
{
public:
    CleanupGuard() : _committed(false)
    {
        gPendingCleanup = &_paths;
        for (int signal : cCleanupSignals)
            std::signal(signal, onSignal);
    }
    ~CleanupGuard()
    {
        for (int signal : cCleanupSignals)
            std::signal(signal, SIG_DFL);
        gPendingCleanup = nullptr;
        if (!_committed)
            removeCreated(_paths);
    }
    CleanupGuard(const CleanupGuard&) = delete;
    CleanupGuard& operator=(const CleanupGuard&) = delete;

    CreatedPaths& paths() { return _paths; }
    void commit() { _committed = true; }

private:
    CreatedPaths _paths;
    bool _committed;
};

// Holds back the signals that would interrupt a run while its bookkeeping or the move into place is half
// done; a signal that came meanwhile is delivered when the block ends, unless discardPending() took it.
class SignalBlock
{
public:
    SignalBlock()
    {
        const sigset_t blocked = cleanupSignals();
        sigprocmask(SIG_BLOCK, &blocked, &_previous);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &_previous, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    static bool pending()
    {
        sigset_t pending;
        sigpending(&pending);
        for (int signal : cCleanupSignals)
            if (sigismember(&pending, signal))
                return true;
        return false;
    }
    static void discardPending()
    {
        const sigset_t signals = cleanupSignals();
        const timespec noWait = {0, 0};
        while (sigtimedwait(&signals, nullptr, &noWait) > 0)
        {
        }
    }

private:
    static sigset_t cleanupSignals()
    {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : cCleanupSignals)
            sigaddset(&signals, signal);
        return signals;
    }

    sigset_t _previous;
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

// Creates pDirectory and its missing parents, recording each one it creates.
bool createDirectory(const std::string& pDirectory, CreatedPaths& pCreated)
{
    std::vector<std::string> chain;
    for (std::string path = pDirectory; !path.empty() && !pathExists(path);)
    {
        chain.push_back(path);
        const std::string::size_type slash = path.find_last_of('/', path.size() - 2);
        path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        if (mkdir(it->c_str(), 0755) == 0)
            pCreated.directories.push_back(*it);
        else if (errno != EEXIST)
        {
            printError(pDirectory + ": cannot create the output directory: " + errorText());
            return false;
        }
    }
    struct stat info;
    if (stat(pDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        printError(pDirectory + ": the output path exists and is not a directory");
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

struct LevelFiles
{
    std::string nodeFile;
    std::string brickFile;
};

bool runLibrary(const VoxelizeOptions& pOptions, const Volume& pVolume, const std::string& pDirectory,
                const std::string& pLogFile, const std::vector<LevelFiles>& pLevels,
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
            for (const LevelFiles& level : pLevels)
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
                  const std::vector<LevelFiles>& pLevels, uint64_t pNonEmptyVoxels, double pSeconds)
{
    const uint64_t brickBytes = uint64_t(cBrickWidth + 2) * (cBrickWidth + 2) * (cBrickWidth + 2) *
                                Types::canalByteSize(pVolume.type);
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
        const uint64_t nodes = uint64_t(1) << (3 * level);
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
    const uint64_t brickBytes = Format::getBrickVoxelCount(cBrickWidth) * Types::canalByteSize(pVolume.type);
    uint64_t total = 0;
    for (unsigned int level = 0; level <= pVolume.finestLevel; ++level)
    {
        const uint64_t nodes = Format::getNodeResolution(level);
        // Voxels of the finest level per node of this level.
        const uint64_t span = uint64_t(cBrickWidth) << (pVolume.finestLevel - level);
        uint64_t covered = 1;
        for (int axis = 0; axis < 3; ++axis)
            covered *= (pVolume.size[axis] + span - 1) / span;
        total += 4 * nodes * nodes * nodes + covered * brickBytes;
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

// The files of model pName in pDirectory: one node and one brick file per level, the description, the log.
struct ModelFiles
{
    std::vector<LevelFiles> levels;
    std::string description;
    std::string log;

    ModelFiles(const std::string& pDirectory, const Volume& pVolume)
    {
        const std::string base = pDirectory + "/" + pVolume.name;
        for (unsigned int level = 0; level <= pVolume.finestLevel; ++level)
            levels.push_back(
                {Format::getFileNameNode(base, level, cBrickWidth),
                 Format::getFileNameBrick(base, level, cBrickWidth, 0, Types::getTypeName(pVolume.type))});
        description = base + ".xml";
        log = base + ".log";
    }

    // Data files first, level by level, then the description.
    std::vector<std::string> modelPaths() const
    {
        std::vector<std::string> paths;
        for (const LevelFiles& level : levels)
        {
            paths.push_back(level.nodeFile);
            paths.push_back(level.brickFile);
        }
        paths.push_back(description);
        return paths;
    }
};

// Names of the entries of pDirectory that belong to model pName: its description and log, and every node or
// brick file named for it, of any level, brick width or type.
std::vector<std::string> existingModelFiles(const std::string& pDirectory, const std::string& pName)
{
    std::vector<std::string> found;
    DIR* directory = opendir(pDirectory.c_str());
    if (directory == nullptr)
        return found;
    while (const dirent* entry = readdir(directory))
    {
        const std::string name = entry->d_name;
        const Format::FileName parsed = Format::parseFileName(name);
        if (name == pName + ".xml" || name == pName + ".log" ||
            (parsed.kind != Format::FileName::eNotADataFile && parsed.baseName == pName))
            found.push_back(pDirectory + "/" + name);
    }
    closedir(directory);
    std::sort(found.begin(), found.end());
    return found;
}

// A run holds a lock on its staging directory while it lives and, once the move into place has begun, keeps
// a mark of it beside the staged model. Model files carry an extension after the model name, so the mark's
// name is never a model's.
const char* const cStagingMoving = ".moving";
// mkdtemp's unique part of a staging directory's name.
const size_t cStagingUniqueLength = 6;
// Times a run makes a new staging directory when another run took its new one for a killed run's.
const int cStagingAttempts = 8;

std::string stagingPrefix(const std::string& pName)
{
    return "." + pName + ".staging-";
}

// Creates this run's hidden staging directory and locks it. Between the two, another run may find it
// unlocked and remove it as a killed run's; the removed directory has no links left, and the run makes
// another.
bool createStaging(const std::string& pDirectory, const std::string& pName, CreatedPaths& pCreated)
{
    for (int attempt = 0; attempt < cStagingAttempts; ++attempt)
    {
        std::string staging =
            pDirectory + "/" + stagingPrefix(pName) + std::string(cStagingUniqueLength, 'X');
        if (mkdtemp(&staging[0]) == nullptr)
        {
            printError(pDirectory + ": cannot create a staging directory: " + errorText());
            return false;
        }
        const int lockFd = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool locked = lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && (lockFd < 0 || errno != EWOULDBLOCK))
        {
            printError(staging + ": cannot lock the staging directory: " + errorText());
            if (lockFd >= 0)
                close(lockFd);
            rmdir(staging.c_str());
            return false;
        }
        struct stat info;
        if (locked && fstat(lockFd, &info) == 0 && info.st_nlink > 0)
        {
            pCreated.staging = staging;
            pCreated.lockFd = lockFd;
            pCreated.files.push_back(staging + "/" + cStagingMoving);
            return true;
        }
        close(lockFd); // another run holds it to remove it, or has removed it
    }
    printError(pDirectory + ": cannot keep a staging directory: other runs keep removing it");
    return false;
}

// A staging directory of a run that is gone: killed, since a run that ends otherwise removes its own. This
// run holds its lock until it is removed.
struct DeadStaging
{
    std::string path;
    bool moving; // its run had begun to move its model into place
    int lockFd;
};

// pLive tells whether a live run of the model has a staging directory there too.
std::vector<DeadStaging> findDeadStagings(const std::string& pDirectory, const std::string& pName,
                                          bool& pLive)
{
    pLive = false;
    std::vector<DeadStaging> dead;
    DIR* directory = opendir(pDirectory.c_str());
    if (directory == nullptr)
        return dead;
    const std::string prefix = stagingPrefix(pName);
    while (const dirent* entry = readdir(directory))
    {
        const std::string name = entry->d_name;
        // The length tells the staging directories of model "m" from those of a model "m.staging-abcdef".
        if (name.size() != prefix.size() + cStagingUniqueLength ||
            name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string path = pDirectory + "/" + name;
        const int lockFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lockFd < 0)
            continue;
        if (flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        {
            close(lockFd); // a live run's
            pLive = true;
            continue;
        }
        dead.push_back({path, pathExists(path + "/" + cStagingMoving), lockFd});
    }
    closedir(directory);
    return dead;
}

// Removes a dead run's staging directory and what it holds.
void removeStaging(const DeadStaging& pStaging)
{
    // Through the directory that was locked, so that a name swapped for a link in the meantime leads nowhere.
    const int listFd = dup(pStaging.lockFd);
    if (DIR* directory = listFd >= 0 ? fdopendir(listFd) : nullptr)
    {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(directory))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        for (const std::string& name : names)
            unlinkat(pStaging.lockFd, name.c_str(), 0);
        closedir(directory);
    }
    else if (listFd >= 0)
        close(listFd);
    rmdir(pStaging.path.c_str());
    close(pStaging.lockFd);
}

// Removes every file of model pName in pDirectory: what a move cut short leaves. False when one stays.
bool removeModelFiles(const std::string& pDirectory, const std::string& pName)
{
    bool removed = true;
    for (const std::string& file : existingModelFiles(pDirectory, pName))
        if (unlink(file.c_str()) != 0)
        {
            printError(file + ": cannot remove this file: " + errorText());
            removed = false;
        }
    return removed;
}

// Cleans up after killed runs of model pName. The description is moved into place last, so a run killed
// during its move leaves files of its model, or of the one it replaced, with no description: when a dead
// run's staging directory says its move had begun and no description is there, the model's files are that
// debris, and they go, with a word, so the next run needs no --force. The staging directories go after
// them, so that a run killed in between leaves the evidence for the next one.
void recoverKilledRuns(const std::string& pDirectory, const std::string& pName,
                       const std::string& pDescription)
{
    bool live = false;
    const std::vector<DeadStaging> dead = findDeadStagings(pDirectory, pName, live);
    const bool moveCutShort =
        std::any_of(dead.begin(), dead.end(), [](const DeadStaging& pStaging) { return pStaging.moving; });
    bool cleared = true;
    // A live run may be moving its own files in at this moment: those are not debris.
    if (moveCutShort && !live && !pathExists(pDescription))
    {
        const size_t count = existingModelFiles(pDirectory, pName).size();
        cleared = removeModelFiles(pDirectory, pName);
        if (count > 0)
            printError(pDirectory + ": removed the files of model '" + pName +
                       "' that an interrupted run left without a description");
    }
    for (const DeadStaging& staging : dead)
    {
        if (cleared)
            removeStaging(staging);
        else
            close(staging.lockFd);
    }
}

// Swaps the staged model for whatever model of that name the directory held, with the cleanup signals
// blocked by the caller. A pending signal stops it before any change. The old description goes first, so
// that no moment shows a description beside files it does not describe, and the new one comes last; a
// failure in between leaves no description, so the files of the model, old and new, are removed.
bool moveIntoPlace(const ModelFiles& pStaged, const std::string& pStaging, const ModelFiles& pFinal,
                   const std::string& pDirectory, const std::string& pName, bool pWithLog)
{
    if (SignalBlock::pending())
        return false;
    // Until the new description is in place, a killed run leaves debris that this mark lets the next run
    // recognise.
    const std::string mark = pStaging + "/" + cStagingMoving;
    const int markFd = open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (markFd < 0 || close(markFd) != 0)
    {
        printError(mark + ": cannot mark the move into place: " + errorText());
        return false;
    }
    const std::vector<std::string> old = existingModelFiles(pDirectory, pName);
    if (pathExists(pFinal.description) && unlink(pFinal.description.c_str()) != 0)
    {
        printError(pFinal.description + ": cannot replace the existing description: " + errorText());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> moves;
    for (size_t level = 0; level < pFinal.levels.size(); ++level)
    {
        moves.push_back({pStaged.levels[level].nodeFile, pFinal.levels[level].nodeFile});
        moves.push_back({pStaged.levels[level].brickFile, pFinal.levels[level].brickFile});
    }
    if (pWithLog)
        moves.push_back({pStaged.log, pFinal.log});
    bool moved = true;
    for (auto move = moves.begin(); moved && move != moves.end(); ++move)
        if (std::rename(move->first.c_str(), move->second.c_str()) != 0)
        {
            printError(move->second + ": cannot move the new model into place: " + errorText());
            moved = false;
        }
    // Levels, types or a log of the old model that the new one does not have.
    std::vector<std::string> kept = pFinal.modelPaths();
    kept.push_back(pFinal.log);
    for (auto file = old.begin(); moved && file != old.end(); ++file)
        if (std::find(kept.begin(), kept.end(), *file) == kept.end() && unlink(file->c_str()) != 0)
        {
            printError(*file + ": cannot remove this file of the old model: " + errorText());
            moved = false;
        }
    if (moved && std::rename(pStaged.description.c_str(), pFinal.description.c_str()) != 0)
    {
        printError(pFinal.description + ": cannot move the new description into place: " + errorText());
        moved = false;
    }
    if (!moved && removeModelFiles(pDirectory, pName))
        printError(pDirectory + ": the move into place stopped half way; the files of model '" + pName +
                   "' there were removed");
    return moved;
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
    const ModelFiles model(directory, volume);
    recoverKilledRuns(directory, volume.name, model.description);
    if (!checkRoom(volume, directory))
        return 1;
    if (!pOptions.force)
    {
        std::vector<std::string> present;
        for (const std::string& file : model.modelPaths())
            if (pathExists(file))
                present.push_back(file);
        if (present.empty())
            present = existingModelFiles(directory, volume.name);
        for (const std::string& file : present)
            if (file != model.log)
            {
                printError(file + ": a model named '" + volume.name + "' already exists in " + directory +
                           " (use --force to replace it)");
                return 1;
            }
    }

    CleanupGuard guard;
    CreatedPaths& created = guard.paths();
    // The signal handler reads these paths: the blocks let it see them before or after a change, never
    // during one.
    {
        SignalBlock block;
        if (!createDirectory(directory, created) || !createStaging(directory, volume.name, created))
            return 1;
    }
    const std::string staging = created.staging;
    const ModelFiles staged(staging, volume);
    {
        SignalBlock block;
        const std::vector<std::string> stagedPaths = staged.modelPaths();
        created.files.insert(created.files.end(), stagedPaths.begin(), stagedPaths.end());
        created.files.push_back(staged.log);
    }

    uint64_t nonEmptyVoxels = 0;
    bool done = runLibrary(pOptions, volume, staging, staged.log, staged.levels, nonEmptyVoxels);
    if (done)
    {
        // A signal that comes before the move ends the run with the old model untouched, once the block is
        // lifted; one that comes during the move is dropped, since the run then has replaced the model and
        // its status says so.
        SignalBlock block;
        done = moveIntoPlace(staged, staging, model, directory, volume.name, !pOptions.verbose);
        if (done)
        {
            unlink((staging + "/" + cStagingMoving).c_str());
            rmdir(staging.c_str());
            close(created.lockFd);
            guard.commit();
            SignalBlock::discardPending();
        }
    }
    if (!done)
    {
        removeCreated(created);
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
