#include <apps/lumarith/model/LmModelStaging.h>

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmLevelFormat Format;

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

// Whether a live run of model pName has a staging directory in pDirectory: it holds the lock on it.
bool hasLiveRun(const std::string& pDirectory, const std::string& pName)
{
    bool live = false;
    for (const DeadStaging& staging : findDeadStagings(pDirectory, pName, live))
        close(staging.lockFd);
    return live;
}

// Holds the lock of a directory while alive, so that runs of one model take its name one at a time.
class DirectoryLock
{
public:
    explicit DirectoryLock(const std::string& pDirectory)
        : _fd(open(pDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (_fd >= 0)
            flock(_fd, LOCK_EX);
    }
    ~DirectoryLock()
    {
        if (_fd >= 0)
            close(_fd);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int _fd;
};

} // namespace

LmModelFiles::LmModelFiles(const std::string& pDirectory, const std::string& pName, unsigned int pFinestLevel,
                           unsigned int pBrickWidth, const std::string& pTypeName)
{
    const std::string base = pDirectory + "/" + pName;
    for (unsigned int level = 0; level <= pFinestLevel; ++level)
        levels.push_back({Format::getFileNameNode(base, level, pBrickWidth),
                          Format::getFileNameBrick(base, level, pBrickWidth, 0, pTypeName)});
    description = base + ".xml";
    log = base + ".log";
}

std::vector<std::string> LmModelFiles::modelPaths() const
{
    std::vector<std::string> paths;
    for (const LmModelLevelFiles& level : levels)
    {
        paths.push_back(level.nodeFile);
        paths.push_back(level.brickFile);
    }
    paths.push_back(description);
    return paths;
}

LmModelStaging::LmModelStaging(const std::string& pDirectory, const std::string& pName,
                               unsigned int pFinestLevel, unsigned int pBrickWidth,
                               const std::string& pTypeName)
    : _directory(pDirectory), _name(pName), _finestLevel(pFinestLevel), _brickWidth(pBrickWidth),
      _typeName(pTypeName), _model(pDirectory, pName, pFinestLevel, pBrickWidth, pTypeName), _lockFd(-1)
{
}

LmModelStaging::~LmModelStaging()
{
    abort();
}

void LmModelStaging::abort()
{
    _created.removeNow();
    if (_lockFd >= 0)
        close(_lockFd);
    _lockFd = -1;
}

bool LmModelStaging::checkNoModel(bool pForce) const
{
    if (pForce)
        return true;
    std::vector<std::string> present;
    for (const std::string& file : _model.modelPaths())
        if (pathExists(file))
            present.push_back(file);
    if (present.empty())
        present = existingModelFiles(_directory, _name);
    for (const std::string& file : present)
        if (file != _model.log)
        {
            printError(file + ": a model named '" + _name + "' already exists in " + _directory +
                       " (use --force to replace it)");
            return false;
        }
    return true;
}

bool LmModelStaging::begin()
{
    // The signal handler reads the registered paths: the blocks let it see them before or after a change,
    // never during one.
    LmSignalCleanup::Block block;
    if (!createDirectory())
        return false;
    {
        DirectoryLock lock(_directory);
        if (hasLiveRun(_directory, _name))
        {
            printError(_model.description + " is being written by another run");
            return false;
        }
        if (!createStaging())
            return false;
    }
    _staged = LmModelFiles(_staging, _name, _finestLevel, _brickWidth, _typeName);
    for (const std::string& path : _staged.modelPaths())
        _created.addFile(path);
    _created.addFile(_staged.log);
    return true;
}

bool LmModelStaging::commit(bool pWithLog)
{
    // A signal that comes before the move ends the run with the old model untouched, once the block is
    // lifted; one that comes during the move is dropped, since the run then has replaced the model and its
    // status says so.
    LmSignalCleanup::Block block;
    if (!moveIntoPlace(pWithLog))
        return false;
    unlink((_staging + "/" + cStagingMoving).c_str());
    rmdir(_staging.c_str());
    close(_lockFd);
    _lockFd = -1;
    _created.release();
    LmSignalCleanup::Block::discardPending();
    return true;
}

// Creates the output directory and its missing parents, recording each one it creates.
bool LmModelStaging::createDirectory()
{
    const std::string& pDirectory = _directory;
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
            _created.addDirectory(*it);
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

// Creates this run's hidden staging directory and locks it. Between the two, another run may find it
// unlocked and remove it as a killed run's; the removed directory has no links left, and the run makes
// another.
bool LmModelStaging::createStaging()
{
    const std::string& pDirectory = _directory;
    const std::string& pName = _name;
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
            _staging = staging;
            _lockFd = lockFd;
            _created.addDirectory(staging);
            _created.addFile(staging + "/" + cStagingMoving);
            return true;
        }
        close(lockFd); // another run holds it to remove it, or has removed it
    }
    printError(pDirectory + ": cannot keep a staging directory: other runs keep removing it");
    return false;
}

// Cleans up after killed runs of model pName. The description is moved into place last, so a run killed
// during its move leaves files of its model, or of the one it replaced, with no description: when a dead
// run's staging directory says its move had begun and no description is there, the model's files are that
// debris, and they go, with a word, so the next run needs no --force. The staging directories go after
// them, so that a run killed in between leaves the evidence for the next one.
void LmModelStaging::recoverKilledRuns()
{
    const std::string& pDirectory = _directory;
    const std::string& pName = _name;
    const std::string& pDescription = _model.description;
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
// blocked by the caller. A pending signal, a staged file that is missing or a directory in the way of one
// stops it before any change. The old description goes first, so that no moment shows a description beside
// files it does not describe, and the new one comes last; a failure in between leaves no description, so the
// files of the model, old and new, are removed.
bool LmModelStaging::moveIntoPlace(bool pWithLog)
{
    const LmModelFiles& pStaged = _staged;
    const LmModelFiles& pFinal = _model;
    const std::string& pStaging = _staging;
    const std::string& pDirectory = _directory;
    const std::string& pName = _name;
    if (LmSignalCleanup::Block::pending())
        return false;
    // The old model goes file by file from here on: a staged file that is not there, or a directory where one
    // goes (no file is renamed over a directory), would leave neither model, so every one is checked first.
    std::vector<std::string> staged = pStaged.modelPaths(), placed = pFinal.modelPaths();
    if (pWithLog)
    {
        staged.push_back(pStaged.log);
        placed.push_back(pFinal.log);
    }
    for (size_t i = 0; i < staged.size(); ++i)
    {
        struct stat info;
        const bool blocked = lstat(placed[i].c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (regularFileSize(staged[i]) < 0 || blocked)
        {
            printError((blocked ? placed[i] + ": a directory stands where the new model's file goes"
                                : staged[i] + ": the new model lacks this file") +
                       "; the model in " + pDirectory + " was left as it was");
            return false;
        }
    }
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

} // namespace LmApp
