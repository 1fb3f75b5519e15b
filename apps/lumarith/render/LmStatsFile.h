#pragma once
// Puts the performance monitor's statistics file where the user asked. The monitor writes
// "perfMonStats.csv" into the current directory; it is made to write into a fresh directory beside the
// target, and the file is renamed over the target once complete.

#include <string>

namespace LmApp
{

class LmStatsFile
{
public:
    explicit LmStatsFile(const std::string& pPath);
    // Removes the staging directory unless the file was committed.
    ~LmStatsFile();

    LmStatsFile(const LmStatsFile&) = delete;
    LmStatsFile& operator=(const LmStatsFile&) = delete;

    // Creates the staging directory, so that an unwritable target is found before any work is done.
    bool open(std::string& pError);
    // Has the monitor save the last frame's statistics and moves them to the target.
    bool save(std::string& pError);

    // Names to remove at exit while the staging directory exists (null otherwise).
    const char* stagingDirectory() const { return _staging.empty() ? nullptr : _staging.c_str(); }
    const char* stagingFile() const { return _staging.empty() ? nullptr : _stagedFile.c_str(); }

private:
    void discard();

    std::string _path;
    std::string _staging;
    std::string _stagedFile;
};

} // namespace LmApp
