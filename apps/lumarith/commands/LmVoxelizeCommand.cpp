// lumarith voxelize: a volume (raw, NIfTI, NRRD, TIFF stack or OpenVDB grid) becomes a multi-level model
// (node and brick files per level) and its XML description. The model is built in a hidden staging directory
// and moved into place file by file, the description last: a model that has its description is complete, and
// a failed run removes everything it created.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/commands/LmNonEmptyPath.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelStaging.h>
#ifdef LUMARITH_MPI
#include <apps/lumarith/model/LmMpiVoxelize.h>
#endif
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <Lumarith/SlStructure/LmVolumeAttributes.h>
#include <Lumarith/SlStructure/LmWriter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmVolumeFileReader.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/mman.h>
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
    bool nameGiven = false; // an empty --name is refused, not taken for none
    bool force = false;
    bool verbose = false;
    long long threads = 0; // 0: every core the process may run on
    // Of volume files other than raw ones.
    std::vector<double> range; // MIN MAX
    long long volume = -1;     // -1: none chosen
    std::string grid;
};

struct Volume
{
    uint64_t size[3] = {0, 0, 0};
    VoxelType type = Types::eUChar;
    unsigned int resolution = 0; // padded cube
    unsigned int finestLevel = 0;
    std::string name;
    // A NIfTI, NRRD, TIFF or OpenVDB file: what its header says, and the values the conversion met.
    bool fromFormat = false;
    std::string format;
    std::string storedType;
    double spacing[3] = {1.0, 1.0, 1.0};
    bool hasValueRange = false;
    double valueRange[2] = {0.0, 0.0};
};

std::string numberText(double pValue)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", pValue);
    return text;
}

// The name of a volume file without its directories and its extension, both of a compressed one.
std::string volumeStem(const std::string& pPath)
{
    std::string name =
        pPath.substr(pPath.find_last_of('/') == std::string::npos ? 0 : pPath.find_last_of('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
        name.erase(name.size() - 3);
    const std::string::size_type dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool checkModelName(const std::string& pName)
{
    if (pName.empty() || pName.find('/') != std::string::npos || pName == "." || pName == "..")
    {
        printError("'" + pName + "' cannot name a model: give --name NAME without a slash");
        return false;
    }
    // The description's reader takes a backslash for a directory separator: the model would not read back.
    if (pName.find('\\') != std::string::npos)
    {
        printError("'" + pName +
                   "' cannot name a model: a model's reader takes a backslash for a directory " +
                   "separator (give --name NAME without one)");
        return false;
    }
    return true;
}

void setVolumeLevels(Volume& pVolume)
{
    pVolume.resolution = SlVoxelizer::LmRAWFileReader::getPaddedResolution(
        static_cast<unsigned int>(pVolume.size[0]), static_cast<unsigned int>(pVolume.size[1]),
        static_cast<unsigned int>(pVolume.size[2]));
    pVolume.finestLevel = SlVoxelizer::LmIRAWFileReader::getFinestLevel(pVolume.resolution);
}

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

    pVolume.name = pOptions.nameGiven ? pOptions.name : fromName.stem;
    if (!checkModelName(pVolume.name))
        return false;
    setVolumeLevels(pVolume);
    return true;
}

// The input is a regular file the process can read.
bool checkReadable(const std::string& pInput, struct stat& pInfo)
{
    struct stat& info = pInfo;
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
    return true;
}

// The input's size is that of pVolume's voxels.
bool checkInputSize(const std::string& pInput, const struct stat& pInfo, const Volume& pVolume)
{
    const uint64_t voxelBytes = Types::canalByteSize(pVolume.type);
    const uint64_t expected = pVolume.size[0] * pVolume.size[1] * pVolume.size[2] * voxelBytes;
    if (static_cast<uint64_t>(pInfo.st_size) != expected)
    {
        printError(pInput + ": the file holds " + std::to_string(pInfo.st_size) + " bytes, but " +
                   std::to_string(pVolume.size[0]) + " x " + std::to_string(pVolume.size[1]) + " x " +
                   std::to_string(pVolume.size[2]) + " voxels of " + Types::getTypeName(pVolume.type) +
                   " take " + std::to_string(expected) + " bytes");
        return false;
    }
    return true;
}

// A volume file of another format than raw: the reader reads its header, which gives the size and type; the
// options choose the volume, the grid and the mapping of its values.
bool resolveFormatVolume(const VoxelizeOptions& pOptions, SlVoxelizer::LmVolumeFileReader& pReader,
                         Volume& pVolume)
{
    struct stat info;
    if (!checkReadable(pOptions.input, info))
        return false;
    SlVoxelizer::LmVolumeOptions options;
    options.volumeIndex = pOptions.volume;
    options.gridName = pOptions.grid;
    if (!pOptions.type.empty())
    {
        if (!parseVoxelType(pOptions.type, options.type))
        {
            printError("unknown voxel type '" + pOptions.type + "' (known types: " + voxelTypeNames() + ")");
            return false;
        }
        options.hasType = true;
    }
    if (!pOptions.range.empty())
    {
        options.hasRange = true;
        options.rangeMin = pOptions.range[0];
        options.rangeMax = pOptions.range[1];
    }
    pReader.setInputFilename(pOptions.input);
    pReader.setOptions(options);
    std::string problem;
    if (!pReader.open(&problem))
    {
        const SlVoxelizer::LmVolumeOptions::Choice missing = pReader.getMissingChoice();
        printError(pOptions.input + ": " + problem +
                   (missing == SlVoxelizer::LmVolumeOptions::eVolumeChoice ? ", with --volume T"
                    : missing == SlVoxelizer::LmVolumeOptions::eGridChoice ? ", with --grid NAME"
                                                                           : ""));
        return false;
    }
    const unsigned int* size = pReader.getVolumeSize();
    if (!pOptions.size.empty() &&
        (pOptions.size[0] != size[0] || pOptions.size[1] != size[1] || pOptions.size[2] != size[2]))
    {
        printError(pOptions.input + ": --size " + std::to_string(pOptions.size[0]) + " " +
                   std::to_string(pOptions.size[1]) + " " + std::to_string(pOptions.size[2]) +
                   " contradicts the header: the volume is " + std::to_string(size[0]) + " x " +
                   std::to_string(size[1]) + " x " + std::to_string(size[2]) + " voxels");
        return false;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        pVolume.size[axis] = size[axis];
        pVolume.spacing[axis] = pReader.getVoxelSpacing()[axis];
    }
    pVolume.type = pReader.getDataType();
    pVolume.fromFormat = true;
    pVolume.format = SlVoxelizer::LmVolumeFileFormat::getName(pReader.getFormat());
    pVolume.storedType = pReader.getStoredType();
    pVolume.name = pOptions.nameGiven ? pOptions.name : volumeStem(pOptions.input);
    if (!checkModelName(pVolume.name))
        return false;
    setVolumeLevels(pVolume);
    return true;
}

// While alive, what the library writes to stderr goes to an unnamed file in memory (in a temporary file where
// there is none), not on the disk the run may have filled; text() gives it back.
// A volume file's reasons come from the reader instead, in one line; the reason of another failure is the
// first of the library's own lines (reason()).
class LibraryErrors
{
public:
    LibraryErrors() : _file(openMemoryFile()), _saved(-1)
    {
        std::cerr.flush();
        std::fflush(stderr);
        if (_file != nullptr && (_saved = dup(2)) >= 0)
            dup2(fileno(_file), 2);
    }
    ~LibraryErrors()
    {
        restore();
        if (_file != nullptr)
            std::fclose(_file);
    }
    LibraryErrors(const LibraryErrors&) = delete;
    LibraryErrors& operator=(const LibraryErrors&) = delete;

    void restore()
    {
        if (_saved < 0)
            return;
        std::cerr.flush();
        std::fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        _saved = -1;
    }
    std::string text()
    {
        std::string content;
        if (_file == nullptr)
            return content;
        std::rewind(_file);
        char buffer[4096];
        for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, _file)) > 0;)
            content.append(buffer, count);
        return content;
    }

    // What the first of the library's own lines in pText ("LmName : what happened") says happened; empty
    // when there is none.
    static std::string reason(const std::string& pText)
    {
        for (std::string::size_type begin = 0; begin < pText.size();)
        {
            const std::string::size_type end = std::min(pText.find('\n', begin), pText.size());
            const std::string line = pText.substr(begin, end - begin);
            begin = end + 1;
            const std::string::size_type colon = line.find(" : ");
            if (line.compare(0, 2, "Lm") == 0 && colon != std::string::npos && line.find(' ') == colon &&
                colon + 3 < line.size())
                return line.substr(colon + 3);
        }
        return std::string();
    }

private:
    static FILE* openMemoryFile()
    {
        FILE* file = streamOf(memfd_create("lumarith-library-errors", MFD_CLOEXEC), "w+");
        return file != nullptr ? file : std::tmpfile();
    }

    FILE* _file;
    int _saved;
};

// pText with every pFrom replaced by pTo.
std::string replaced(std::string pText, const std::string& pFrom, const std::string& pTo)
{
    for (std::string::size_type at = pText.find(pFrom); at != std::string::npos;
         at = pText.find(pFrom, at + pTo.size()))
        pText.replace(at, pFrom.size(), pTo);
    return pText;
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

// Converts with pReader, set up with its input, into pDirectory. Why the conversion failed comes back in
// pProblem when the library said: why a volume file's voxels could not be read, or the first of its own
// lines.
bool runLibrary(const VoxelizeOptions& pOptions, Volume& pVolume, SlVoxelizer::LmRAWFileReader& pReader,
                const std::string& pDirectory, const std::string& pLogFile,
                const std::vector<LmModelLevelFiles>& pLevels, uint64_t& pNonEmptyVoxels,
                std::string& pProblem)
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

        pReader.setProgressObserver(progress.get());
        pReader.setFilename(base);
        pReader.setThreadCount(static_cast<unsigned int>(pOptions.threads));
        {
            // The library's lines on stderr are kept aside while it runs (the progress bar keeps the
            // terminal): a failure is said in one line of the command, and a run that succeeds shows them
            // after it. With --verbose they stay as they come, beside the library's other lines, but for a
            // volume file's reasons when stderr is no terminal.
            std::unique_ptr<LibraryErrors> errors;
            if (pVolume.fromFormat)
                static_cast<SlVoxelizer::LmVolumeFileReader&>(pReader).reportProblemsTo(&pProblem);
            if (!pOptions.verbose || (pVolume.fromFormat && isatty(2) == 0))
                errors.reset(new LibraryErrors());
#ifdef LUMARITH_MPI
            // The ranks share raw volumes; a volume file is read by rank 0 alone.
            if (LmMpiVoxelize::isActive() && !pVolume.fromFormat)
                done = LmMpiVoxelize::convert(pReader, progress.get(), pNonEmptyVoxels);
            else
#endif
            {
                done = pReader.read();
                pNonEmptyVoxels = pReader.getNonEmptyVoxelCount();
            }
            if (errors)
            {
                errors->restore();
                const std::string text = errors->text();
                if (!done && pProblem.empty() && !pOptions.verbose)
                    pProblem = LibraryErrors::reason(text);
                // The reason says it all; anything else the library said is shown as it is.
                if (done || pProblem.empty())
                    std::cerr << text << std::flush;
            }
        }
        const SlVoxelizer::LmValueRange& values = pReader.getValueRange();
        pVolume.hasValueRange = !values.isEmpty();
        pVolume.valueRange[0] = values.getMin();
        pVolume.valueRange[1] = values.getMax();

        if (done)
        {
            SlStructure::LmWriter writer;
            writer.setModelDirectory(pDirectory.c_str());
            writer.setModelName(pVolume.name.c_str());
            writer.setModelMaxResolution(pVolume.finestLevel);
            writer.setBrickWidth(cBrickWidth);
            writer.setNbDataChannels(1);
            writer.setDataTypeNames({Types::getTypeName(pVolume.type)});
            // Where the volume lies in the padded cube; what a volume file says of its voxels besides.
            SlStructure::LmVolumeAttributes attributes;
            attributes.setExtent(static_cast<unsigned int>(pVolume.size[0]),
                                 static_cast<unsigned int>(pVolume.size[1]),
                                 static_cast<unsigned int>(pVolume.size[2]));
            if (pVolume.fromFormat)
            {
                attributes.setSpacing(pVolume.spacing[0], pVolume.spacing[1], pVolume.spacing[2]);
                if (pVolume.hasValueRange)
                    attributes.setValueRanges({{pVolume.valueRange[0], pVolume.valueRange[1]}});
            }
            writer.setVolumeAttributes(attributes);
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
    if (pVolume.fromFormat)
    {
        std::printf("input: %s, %s voxels, voxel spacing %s x %s x %s", pVolume.format.c_str(),
                    pVolume.storedType.c_str(), numberText(pVolume.spacing[0]).c_str(),
                    numberText(pVolume.spacing[1]).c_str(), numberText(pVolume.spacing[2]).c_str());
        if (pVolume.hasValueRange)
            std::printf(", values %s to %s", numberText(pVolume.valueRange[0]).c_str(),
                        numberText(pVolume.valueRange[1]).c_str());
        std::printf("\n");
    }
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

// The longest file name of the model, its finest brick file's, must be one a file system takes, or the
// library would fail half way through.
bool checkNameLength(const Volume& pVolume)
{
    const std::string longest = Format::getFileNameBrick(pVolume.name, pVolume.finestLevel, cBrickWidth, 0,
                                                         Types::getTypeName(pVolume.type));
    if (longest.size() <= NAME_MAX)
        return true;
    printError("the model name is " + std::to_string(pVolume.name.size()) +
               " bytes long, too long for its file names: at most " +
               std::to_string(NAME_MAX - (longest.size() - pVolume.name.size())) +
               " bytes here (give a shorter --name)");
    return false;
}

// The model replaces its files and its log whatever they hold (the log even without --force): the input
// must be none of them.
bool checkInputKept(const std::string& pInput, const LmModelFiles& pModel)
{
    std::vector<std::string> files = pModel.modelPaths();
    files.push_back(pModel.log);
    for (const std::string& file : files)
        if (isSameFile(file, pInput))
        {
            printError(file + ": is the input, not a file the new model may replace");
            return false;
        }
    return true;
}

int runVoxelize(const VoxelizeOptions& pOptions)
{
    const auto start = std::chrono::steady_clock::now();
#ifdef LUMARITH_MPI
    // Under mpirun, the ranks after the first only take their part of rank 0's conversion.
    LmMpiVoxelize ranks;
    if (ranks.isHelper())
        return ranks.serve();
#endif
    Volume volume;
    // A file that begins as, or is named as, a file of another format is read as one; the rest is raw.
    typedef SlVoxelizer::LmVolumeFileFormat VolumeFormat;
    const bool raw = VolumeFormat::detect(pOptions.input) == VolumeFormat::eRaw &&
                     VolumeFormat::fromExtension(pOptions.input) == VolumeFormat::eRaw;
    SlVoxelizer::LmRAWFileReader rawReader;
    SlVoxelizer::LmVolumeFileReader formatReader;
    if (raw)
    {
        if (!pOptions.range.empty() || pOptions.volume >= 0 || !pOptions.grid.empty())
        {
            printError(pOptions.input + ": a raw volume takes no " +
                       (!pOptions.range.empty() ? "--range"
                        : pOptions.volume >= 0  ? "--volume"
                                                : "--grid") +
                       " (NIfTI, NRRD, TIFF and OpenVDB files do)");
            return 1;
        }
        // What the input is comes first: the size, the type and the name of a directory mean nothing.
        struct stat info;
        if (!checkReadable(pOptions.input, info) || !resolveVolume(pOptions, volume) ||
            !checkInputSize(pOptions.input, info, volume))
            return 1;
        rawReader.setInputFilename(pOptions.input);
        rawReader.setDataType(volume.type);
        rawReader.setVolumeSize(static_cast<unsigned int>(volume.size[0]),
                                static_cast<unsigned int>(volume.size[1]),
                                static_cast<unsigned int>(volume.size[2]));
    }
    else if (!resolveFormatVolume(pOptions, formatReader, volume))
        return 1;
    SlVoxelizer::LmRAWFileReader& reader = raw ? rawReader : formatReader;

    if (!checkNameLength(volume))
        return 1;
    std::string directory = pOptions.output;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    LmModelStaging staging(directory, volume.name, volume.finestLevel, cBrickWidth,
                           Types::getTypeName(volume.type));
    const LmModelFiles& model = staging.model();
    if (!checkInputKept(pOptions.input, model))
        return 1;
    staging.recoverKilledRuns();
    if (!checkRoom(volume, directory) || !staging.checkNoModel(pOptions.force) || !staging.begin())
        return 1;

    uint64_t nonEmptyVoxels = 0;
    std::string problem;
    const LmModelFiles& staged = staging.staged();
    if (!runLibrary(pOptions, volume, reader, staging.stagingDirectory(), staged.log, staged.levels,
                    nonEmptyVoxels, problem))
    {
        staging.abort();
        // The library names the files it writes in the staging directory; they go where the user asked.
        problem = replaced(problem, staging.stagingDirectory() + "/", directory + "/");
        // The line names the input first.
        if (problem.compare(0, pOptions.input.size() + 3, "'" + pOptions.input + "' ") == 0)
            problem = "the file" + problem.substr(pOptions.input.size() + 2);
        printError(pOptions.input + ": " + (problem.empty() ? "voxelization failed" : problem) +
                   "; the partial model in " + directory + " was removed");
        return 1;
    }
    // A commit that stops says why, and what it left of the models.
    if (!staging.commit(!pOptions.verbose))
    {
        staging.abort();
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printSummary(volume, model.description, model.levels, nonEmptyVoxels, seconds);
    return flushOutput() ? 0 : 1;
}

} // namespace

void addVoxelizeCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<VoxelizeOptions>();
    CLI::App* command = pApp.add_subcommand("voxelize", "Turn a volume file into a multi-level voxel model");
    command->footer(
        "A raw volume's size and type may instead come from an input named name_XxYxZ_type.raw. NIfTI, "
        "NRRD,\n"
        "TIFF stacks and OpenVDB grids are told from their first bytes and give size, type and spacing\n"
        "themselves; their values are kept (uint8 uchar, uint16 ushort, float32 float, RGB(A) uchar4, "
        "vectors\n"
        "float4, other numbers and scaled values float) unless --type T --range MIN MAX maps them.\n"
        "Writes DIR/NAME_BR8_B1_L<l>.nodes and DIR/NAME_BR8_B1_L<l>_C0_<type>.bricks for every\n"
        "level, then DIR/NAME.xml; the library's progress lines go to DIR/NAME.log.");
    command
        ->add_option(
            "INPUT", options->input,
            "Volume: raw (X x Y x Z voxels, little-endian, x fastest), NIfTI, NRRD, TIFF stack or OpenVDB")
        ->required()
        ->check(nonEmptyPath())
        ->type_name("FILE");
    command->add_option("--size", options->size, "Voxels per axis of a raw volume: X Y Z, each 1 to 8192")
        ->expected(3)
        ->type_name("N");
    command->add_option("--type", options->type, "Voxel type: " + voxelTypeNames())->type_name("T");
    command
        ->add_option(
            "--range", options->range,
            "Values MIN to MAX of a volume file span the whole --type (0-255, 0-65535, 0-1), clamped")
        ->expected(2)
        ->type_name("MIN MAX");
    command->add_option("--volume", options->volume, "Which volume of a 4-D file, from 0")
        ->check(CLI::NonNegativeNumber)
        ->type_name("T");
    command->add_option("--grid", options->grid, "Which grid of an OpenVDB file")->type_name("NAME");
    command->add_option("--output", options->output, "Directory of the model (created when missing)")
        ->required()
        ->check(nonEmptyPath())
        ->type_name("DIR");
    CLI::Option* name = command
                            ->add_option("--name", options->name,
                                         "Model name (default: the input's name without size and type)")
                            ->type_name("NAME");
    command->add_flag("--force", options->force, "Replace an existing model of the same name");
    command
        ->add_option("--threads", options->threads,
                     "Threads of the conversion (default: every core; the files are the same for any count)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    command->add_flag("--verbose", options->verbose, "Print the library's progress lines on stdout, no log");
    command->callback(
        [options, name, &pStatus]()
        {
            options->nameGiven = name->count() > 0;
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
