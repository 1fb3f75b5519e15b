#pragma once
// The checks of the inspect command, for every command that reads a model: the description, the naming of
// every listed file, file sizes and node words (bit 31 clear, brick flag set, brick index in range and used
// once), so that every command names the same faults in the same words.

#include <cstdint>
#include <string>
#include <vector>

namespace LmApp
{

class LmProgressBar;

// Which file a path named when it was checked, and when that file last changed, so that a reader can tell
// it from one put in its place (even one that reuses its inode) or changed since.
struct LmFileIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changeSeconds = 0;
    int64_t changeNanoseconds = 0;

    bool operator==(const LmFileIdentity& pOther) const
    {
        return device == pOther.device && inode == pOther.inode && changeSeconds == pOther.changeSeconds &&
               changeNanoseconds == pOther.changeNanoseconds;
    }
};

struct LmModelBrickFile
{
    std::string path;
    std::string typeName;
    long long bytes = -1; // -1: missing
    LmFileIdentity identity;
};

struct LmModelLevel
{
    unsigned int index = 0;
    std::string nodeFile;
    long long nodeBytes = -1;
    LmFileIdentity nodeIdentity;
    std::vector<LmModelBrickFile> brickFiles;
    uint64_t bricks = 0; // non-empty node words
    bool scanned = false;
    std::vector<std::string> faults;
};

struct LmModelReport
{
    std::string description;
    unsigned int resolution = 0;
    unsigned int brickWidth = 0;
    std::vector<std::string> channelTypes;
    std::vector<LmModelLevel> levels;
    std::vector<std::string> faults; // faults of the description itself
    bool nbLevelsDisagrees = false;  // the resolution, derived from nbLevels, then says nothing more
};

class LmModelCheck
{
public:
    explicit LmModelCheck(const std::string& pDescription);

    // Runs the description reader with its console lines captured; they are replayed on stdout when
    // pVerbose is set. When the file is no model description, prints one error line (with the reader's
    // "XML ERROR" line when there is one) and returns false.
    bool readDescription(bool pVerbose);
    // The same, leaving the error line's text in pError instead of printing it.
    bool readDescription(bool pVerbose, std::string& pError);
    // Groups the listed files into levels and checks every one of them.
    void checkFiles(LmProgressBar& pProgress);

    const LmModelReport& report() const { return _model; }
    // The faults of the description, then those of each level.
    std::vector<std::string> faults() const;

private:
    LmModelReport _model;
    std::vector<std::string> _files;
};

} // namespace LmApp
