// The checks every command that reads a model makes: the description, the naming of every listed file,
// file sizes and node words.

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <cstdio>
#include <endian.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmDataTypeHandler Types;
typedef SlVoxelizer::LmLevelFormat Format;

const size_t cMaxLevels = Format::cMaxLevelCount;

typedef LmModelBrickFile BrickFile;
typedef LmModelLevel Level;
typedef LmModelReport Model;

// A number read from a file name; one of more than 32 bits is shown as such.
std::string numberText(uint64_t pValue)
{
    return pValue > 0xffffffffu ? std::string("beyond 2^32") : std::to_string(pValue);
}

// Whether the process may read the regular file pPath; "PATH: cannot read: ..." in pError when not.
bool isReadable(const std::string& pPath, std::string& pError)
{
    const int fd = open(pPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        pError = pPath + ": cannot read: " + errorText();
        return false;
    }
    close(fd);
    return true;
}

// Runs the reader with its console lines captured; they are replayed on stdout with --verbose, and an
// "XML ERROR" line becomes part of the error message, which is left in pError when the read fails.
bool readDescription(const std::string& pPath, bool pVerbose, Model& pModel, std::vector<std::string>& pFiles,
                     std::string& pError)
{
    if (regularFileSize(pPath) < 0)
    {
        pError = pPath + ": " + (pathExists(pPath) ? "not a regular file" : "no such file");
        return false;
    }
    // The reader says of a file it cannot open only that it is no description.
    if (!isReadable(pPath, pError))
        return false;
    FILE* capture = std::tmpfile();
    if (capture == nullptr)
    {
        pError = "cannot create a temporary file: " + errorText();
        return false;
    }
    SlStructure::LmReader reader;
    bool read;
    {
        LmLibraryOutput redirect(fileno(capture));
        read = reader.read(pPath.c_str());
    }
    std::string lines;
    std::rewind(capture);
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
        lines.append(buffer, count);
    std::fclose(capture);
    if (pVerbose)
        std::fputs(lines.c_str(), stdout);
    // A description whose lists agree with each other but not with nbLevels is still checked level by level.
    const std::vector<std::string> listed = reader.getListedFilenames();
    const bool nbLevelsDisagrees = !read && !listed.empty();
    if (!read && !nbLevelsDisagrees)
    {
        std::string reason = "not a model description";
        const std::string::size_type error = lines.find("XML ERROR");
        if (error != std::string::npos)
        {
            std::string line = lines.substr(error, lines.find('\n', error) - error);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            reason += " (" + line + ")";
        }
        pError = pPath + ": " + reason;
        return false;
    }
    pModel.nbLevelsDisagrees = nbLevelsDisagrees;
    if (nbLevelsDisagrees)
    {
        size_t levels = 0;
        for (const std::string& file : listed)
            levels += Format::parseFileName(file).kind == Format::FileName::eNodeFile ? 1 : 0;
        pModel.faults.push_back(pPath + ": nbLevels reads as " + std::to_string(reader.getNbLevels()) +
                                ", but the description lists " + std::to_string(levels) + " level" +
                                (levels == 1 ? "" : "s"));
    }
    // The reader joins the description's directory, the data directory "." and the name; the report shows
    // the path without the "./" in between.
    for (std::string file : read ? reader.getFilenames() : listed)
    {
        for (std::string::size_type dot; (dot = file.find("/./")) != std::string::npos;)
            file.erase(dot, 2);
        if (file.rfind("./", 0) == 0 && file.size() > 2)
            file.erase(0, 2);
        pFiles.push_back(file);
    }
    pModel.resolution = reader.getModelResolution();
    // A description without levels reads without error, but describes no model.
    if (read && reader.getNbLevels() < 1)
        pModel.faults.push_back(pPath + ": nbLevels reads as " + std::to_string(reader.getNbLevels()) +
                                ", but a model has at least one level");
    return true;
}

// Groups the reader's list into levels (a node file, then one brick file per channel) and checks that the
// names follow the model's naming, which carries the brick width, level and channel type.
void buildModel(const std::vector<std::string>& pFiles, Model& pModel)
{
    for (const std::string& file : pFiles)
    {
        const Format::FileName name = Format::parseFileName(file);
        if (file.size() > Format::cMaxFileNameLength)
            pModel.faults.push_back(file.substr(0, 64) + "...: a file name of " +
                                    std::to_string(file.size()) + " bytes, longer than the " +
                                    std::to_string(Format::cMaxFileNameLength) +
                                    " a data file name may have");
        else if (name.kind == Format::FileName::eNodeFile)
        {
            Level level;
            level.index = static_cast<unsigned int>(pModel.levels.size());
            level.nodeFile = file;
            const uint64_t width = std::min<uint64_t>(name.brickWidth, 0xffffffffu);
            if (pModel.levels.empty())
            {
                pModel.brickWidth = static_cast<unsigned int>(width);
                if (width > Format::cMaxBrickWidth)
                    pModel.faults.push_back(file + ": brick width " + name.brickWidthText +
                                            " is beyond the widest brick a level can hold (" +
                                            std::to_string(Format::cMaxBrickWidth) + ")");
            }
            else if (width != pModel.brickWidth)
                pModel.faults.push_back(file + ": brick width " + name.brickWidthText + " differs from " +
                                        std::to_string(pModel.brickWidth) + " of level 0");
            if (name.level != level.index)
                pModel.faults.push_back(file + ": named for level " + numberText(name.level) +
                                        " but listed as level " + std::to_string(level.index));
            pModel.levels.push_back(level);
        }
        else if (name.kind == Format::FileName::eBrickFile && !pModel.levels.empty())
        {
            Level& level = pModel.levels.back();
            const size_t channel = level.brickFiles.size();
            BrickFile brick;
            brick.path = file;
            brick.typeName = name.typeName;
            if (name.channel != channel)
                pModel.faults.push_back(file + ": named for channel " + numberText(name.channel) +
                                        " but listed as channel " + std::to_string(channel));
            if (level.index == 0)
                pModel.channelTypes.push_back(brick.typeName);
            else if (channel >= pModel.channelTypes.size() || pModel.channelTypes[channel] != brick.typeName)
                pModel.faults.push_back(file + ": channel " + std::to_string(channel) +
                                        " does not match the channels of level 0");
            VoxelType type;
            if (!parseVoxelType(brick.typeName, type))
                pModel.faults.push_back(file + ": unknown voxel type '" + brick.typeName + "'");
            level.brickFiles.push_back(brick);
        }
        else
            pModel.faults.push_back(file + ": not a node or brick file name of this model");
    }
    if (pModel.brickWidth == 0 && !pModel.levels.empty())
        pModel.faults.push_back(pModel.description + ": brick width 0");
    if (!pModel.nbLevelsDisagrees && !pModel.levels.empty() && pModel.brickWidth != 0 &&
        pModel.brickWidth <= Format::cMaxBrickWidth && pModel.levels.size() <= cMaxLevels)
    {
        const uint64_t expected = (uint64_t(1) << (pModel.levels.size() - 1)) * pModel.brickWidth;
        if (expected != pModel.resolution)
            pModel.faults.push_back(pModel.description + ": model resolution " +
                                    std::to_string(pModel.resolution) + " does not match " +
                                    std::to_string(pModel.levels.size()) + " levels of brick width " +
                                    std::to_string(pModel.brickWidth));
    }
    if (pModel.levels.size() > cMaxLevels)
        pModel.faults.push_back(pModel.description + ": " + std::to_string(pModel.levels.size()) +
                                " levels, more than the " + std::to_string(cMaxLevels) +
                                " a node file can address");
}

LmFileIdentity identityOf(const struct stat& pInfo)
{
    return {static_cast<uint64_t>(pInfo.st_dev), static_cast<uint64_t>(pInfo.st_ino),
            static_cast<int64_t>(pInfo.st_ctim.tv_sec), static_cast<int64_t>(pInfo.st_ctim.tv_nsec)};
}

std::string nodeText(uint64_t pIndex, uint64_t pN)
{
    return "(" + std::to_string(pIndex % pN) + ", " + std::to_string(pIndex / pN % pN) + ", " +
           std::to_string(pIndex / (pN * pN)) + ")";
}

// Tallies one kind of bad node word: how many, and where the first one is.
struct WordFault
{
    uint64_t count = 0;
    uint64_t firstNode = 0;
    uint32_t firstWord = 0;
    void add(uint64_t pNode, uint32_t pWord)
    {
        if (count++ == 0)
        {
            firstNode = pNode;
            firstWord = pWord;
        }
    }
};

// Reads the node file in large aligned chunks and checks every word: bit 31 clear, bit 30 set on every
// non-empty word, brick index below pBrickLimit and used by one node only.
// pParent, when not null, tells which nodes of the level above hold a brick: the renderer skips the children
// of an empty node, so a child with a brick under an empty parent is a fault. pOccupied, when not null,
// receives the nodes of this level that hold a brick.
void scanNodes(Level& pLevel, uint64_t pN, uint64_t pBrickLimit, const std::vector<bool>* pParent,
               std::vector<bool>* pOccupied, LmProgressBar& pProgress)
{
    const int fd = open(pLevel.nodeFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        pLevel.faults.push_back(pLevel.nodeFile + ": cannot read: " + errorText());
        return;
    }
    struct stat info;
    if (fstat(fd, &info) == 0)
        pLevel.nodeIdentity = identityOf(info);
    if (pOccupied != nullptr)
        pOccupied->assign(pN * pN * pN, false);
    const uint64_t parentN = pN / 2;
    const uint64_t words = pN * pN * pN;
    std::vector<bool> used(pBrickLimit, false);
    WordFault highBit, noBrickFlag, outOfRange, duplicate, orphan;
    LmAlignedBuffer buffer(size_t(4) << 20);
    uint64_t node = 0;
    while (node < words)
    {
        const long long count = readFull(fd, buffer.data(), buffer.size());
        if (count <= 0 || count % 4 != 0)
        {
            pLevel.faults.push_back(pLevel.nodeFile +
                                    ": cannot read: " + (count < 0 ? errorText() : "short read"));
            close(fd);
            return;
        }
        const uint32_t* chunk = reinterpret_cast<const uint32_t*>(buffer.data());
        for (long long i = 0; i < count / 4 && node < words; ++i, ++node)
        {
            const uint32_t word = le32toh(chunk[i]);
            if (word == 0)
                continue;
            if (Format::hasReservedBit(word))
                highBit.add(node, word);
            else if (!(word & Format::cBrickFlag))
                noBrickFlag.add(node, word);
            else
            {
                const uint32_t brick = Format::getBrickIndex(word);
                ++pLevel.bricks;
                if (pOccupied != nullptr)
                    (*pOccupied)[node] = true;
                if (pParent != nullptr)
                {
                    const uint64_t x = node % pN, y = node / pN % pN, z = node / (pN * pN);
                    if (!(*pParent)[(z / 2 * parentN + y / 2) * parentN + x / 2])
                        orphan.add(node, word);
                }
                if (brick >= pBrickLimit)
                    outOfRange.add(node, word);
                else if (used[brick])
                    duplicate.add(node, word);
                else
                    used[brick] = true;
            }
        }
        pProgress.update("L" + std::to_string(pLevel.index) + " nodes", static_cast<double>(node) / words);
    }
    close(fd);
    pLevel.scanned = true;

    auto report = [&](const WordFault& pFault, const std::string& pWhat)
    {
        if (pFault.count == 0)
            return;
        char word[16];
        std::snprintf(word, sizeof word, "0x%08x", pFault.firstWord);
        pLevel.faults.push_back(pLevel.nodeFile + ": " + std::to_string(pFault.count) + " node word" +
                                (pFault.count == 1 ? " " : "s ") + pWhat + " (first: " + word + " at node " +
                                nodeText(pFault.firstNode, pN) + ")");
    };
    report(highBit, "with bit 31 set");
    report(noBrickFlag, "neither empty nor flagged with a brick (bit 30 clear)");
    report(outOfRange, "with a brick index not below the brick count " + std::to_string(pBrickLimit));
    report(duplicate, "reusing a brick index already used by another node");
    report(orphan, "with a brick under an empty node of level " + std::to_string(pLevel.index - 1));
}

// Why a listed file gives no size: it is missing, or it is something other than a regular file.
std::string absentFileText(const std::string& pPath)
{
    struct stat info;
    if (lstat(pPath.c_str(), &info) != 0)
        return "missing";
    // A link that leads somewhere is what it leads to.
    struct stat target;
    if (S_ISLNK(info.st_mode) && stat(pPath.c_str(), &target) == 0)
        info = target;
    if (S_ISDIR(info.st_mode))
        return "a directory, not a regular file";
    if (S_ISFIFO(info.st_mode))
        return "a named pipe, not a regular file";
    if (S_ISLNK(info.st_mode))
        return "a symbolic link to nothing readable";
    return "not a regular file";
}

void checkLevel(Level& pLevel, const Model& pModel, const std::vector<bool>* pParent,
                std::vector<bool>* pOccupied, LmProgressBar& pProgress)
{
    const uint64_t n = uint64_t(1) << pLevel.index;
    const uint64_t expectedNodeBytes = Format::getNodeFileBytes(pLevel.index);
    const uint64_t brickVoxels = Format::getBrickVoxelCount(pModel.brickWidth);

    pLevel.nodeBytes = regularFileSize(pLevel.nodeFile);
    if (pLevel.nodeBytes < 0)
        pLevel.faults.push_back(pLevel.nodeFile + ": " + absentFileText(pLevel.nodeFile));
    else if (static_cast<uint64_t>(pLevel.nodeBytes) != expectedNodeBytes)
        pLevel.faults.push_back(pLevel.nodeFile + ": " + std::to_string(pLevel.nodeBytes) +
                                " bytes, expected " + std::to_string(expectedNodeBytes) + " (4 x " +
                                std::to_string(n) + "^3 for level " + std::to_string(pLevel.index) + ")");

    // Indices are checked against the bricks the files hold; the sizes are checked against the node count.
    uint64_t brickLimit = n * n * n;
    for (BrickFile& brick : pLevel.brickFiles)
    {
        brick.bytes = regularFileSize(brick.path);
        struct stat info;
        if (brick.bytes >= 0 && stat(brick.path.c_str(), &info) == 0)
            brick.identity = identityOf(info);
        VoxelType type;
        if (brick.bytes < 0)
        {
            pLevel.faults.push_back(brick.path + ": " + absentFileText(brick.path));
            continue;
        }
        // Only its size is checked here, but every command that reads the model reads the file.
        std::string unreadable;
        if (!isReadable(brick.path, unreadable))
            pLevel.faults.push_back(unreadable);
        if (!parseVoxelType(brick.typeName, type))
            continue;
        const uint64_t held = static_cast<uint64_t>(brick.bytes) / (brickVoxels * Types::canalByteSize(type));
        // No level holds more bricks than nodes, whatever a (sparse) brick file claims.
        brickLimit = std::min(brickLimit, held);
    }
    if (pLevel.nodeBytes >= 0 && static_cast<uint64_t>(pLevel.nodeBytes) == expectedNodeBytes)
        scanNodes(pLevel, n, brickLimit, pParent, pOccupied, pProgress);

    for (const BrickFile& brick : pLevel.brickFiles)
    {
        VoxelType type;
        if (brick.bytes < 0 || !parseVoxelType(brick.typeName, type))
            continue;
        const uint64_t bytesPerBrick = brickVoxels * Types::canalByteSize(type);
        if (pLevel.scanned && static_cast<uint64_t>(brick.bytes) != pLevel.bricks * bytesPerBrick)
            pLevel.faults.push_back(brick.path + ": " + std::to_string(brick.bytes) + " bytes, expected " +
                                    std::to_string(pLevel.bricks * bytesPerBrick) + " (" +
                                    std::to_string(pLevel.bricks) + " bricks x " +
                                    std::to_string(brickVoxels) + " voxels x " +
                                    std::to_string(Types::canalByteSize(type)) + " bytes)");
        else if (!pLevel.scanned && static_cast<uint64_t>(brick.bytes) % bytesPerBrick != 0)
            pLevel.faults.push_back(brick.path + ": " + std::to_string(brick.bytes) +
                                    " bytes, not a whole number of bricks of " +
                                    std::to_string(bytesPerBrick) + " bytes");
    }
}

} // namespace

LmModelCheck::LmModelCheck(const std::string& pDescription)
{
    _model.description = pDescription;
}

bool LmModelCheck::readDescription(bool pVerbose, std::string& pError)
{
    return LmApp::readDescription(_model.description, pVerbose, _model, _files, pError);
}

bool LmModelCheck::readDescription(bool pVerbose)
{
    std::string error;
    if (readDescription(pVerbose, error))
        return true;
    printError(error);
    return false;
}

void LmModelCheck::checkFiles(LmProgressBar& pProgress)
{
    buildModel(_files, _model);
    if (_model.levels.size() <= cMaxLevels && _model.brickWidth != 0 &&
        _model.brickWidth <= Format::cMaxBrickWidth)
    {
        // Each level's occupied nodes, for the check of the next finer one.
        std::vector<bool> parent, occupied;
        bool parentScanned = false;
        for (size_t i = 0; i < _model.levels.size(); ++i)
        {
            Level& level = _model.levels[i];
            const bool hasParent = parentScanned && level.index == _model.levels[i - 1].index + 1;
            const bool hasChild = i + 1 < _model.levels.size();
            checkLevel(level, _model, hasParent ? &parent : nullptr, hasChild ? &occupied : nullptr,
                       pProgress);
            parentScanned = level.scanned && hasChild;
            parent.swap(occupied);
        }
    }
}

std::vector<std::string> LmModelCheck::faults() const
{
    std::vector<std::string> faults = _model.faults;
    for (const Level& level : _model.levels)
        faults.insert(faults.end(), level.faults.begin(), level.faults.end());
    return faults;
}

} // namespace LmApp
