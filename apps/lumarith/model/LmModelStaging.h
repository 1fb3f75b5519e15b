#pragma once
// The transaction that puts a new model in place: the model is built in a hidden staging directory inside
// its output directory, which holds only files of this run, and moved into place file by file, the
// description last, so that a model that has its description is complete. A run holds the model's name from
// begin() until its move is done; a failed or interrupted run leaves the old model as it was, and what a
// killed run left behind is cleaned up by the next run of the same model.

#include <apps/lumarith/model/LmSignalCleanup.h>

#include <string>
#include <vector>

namespace LmApp
{

struct LmModelLevelFiles
{
    std::string nodeFile;
    std::string brickFile;
};

// The files of model pName in pDirectory: one node and one brick file per level, the description, the log.
struct LmModelFiles
{
    std::vector<LmModelLevelFiles> levels;
    std::string description;
    std::string log;

    LmModelFiles() = default;
    LmModelFiles(const std::string& pDirectory, const std::string& pName, unsigned int pFinestLevel,
                 unsigned int pBrickWidth, const std::string& pTypeName);

    // Data files first, level by level, then the description.
    std::vector<std::string> modelPaths() const;
};

class LmModelStaging
{
public:
    LmModelStaging(const std::string& pDirectory, const std::string& pName, unsigned int pFinestLevel,
                   unsigned int pBrickWidth, const std::string& pTypeName);
    // Removes what the run created unless it was committed.
    ~LmModelStaging();

    LmModelStaging(const LmModelStaging&) = delete;
    LmModelStaging& operator=(const LmModelStaging&) = delete;

    // The model's final files, and the files it is built as in the staging directory (after begin()).
    const LmModelFiles& model() const { return _model; }
    const LmModelFiles& staged() const { return _staged; }
    const std::string& stagingDirectory() const { return _staging; }

    // Cleans up after killed runs of the model (their staging directories, and the files of a move they cut
    // short), saying so on stderr.
    void recoverKilledRuns();
    // Without pForce, refuses (with a message) when files of a model of that name exist.
    bool checkNoModel(bool pForce) const;
    // Creates the output directory and the staging directory, and takes the model's name: false, with a
    // message, when another run is writing the same model.
    bool begin();
    // Swaps the staged model for whatever model of that name the directory held; pWithLog moves the log too.
    // A signal that comes before the move ends the run with the old model untouched; one that comes during
    // the move waits until the new model is whole.
    bool commit(bool pWithLog);
    // Removes everything the run created.
    void abort();

private:
    bool createDirectory();
    bool createStaging();
    bool moveIntoPlace(bool pWithLog);

    std::string _directory;
    std::string _name;
    unsigned int _finestLevel;
    unsigned int _brickWidth;
    std::string _typeName;
    LmModelFiles _model;
    LmModelFiles _staged;
    std::string _staging;
    int _lockFd;
    // What the run created: output directories that did not exist (outermost first), the staging directory,
    // then the files of the staged model.
    LmSignalCleanup _created;
};

} // namespace LmApp
