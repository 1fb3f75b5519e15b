#pragma once
// Puts the performance monitor's statistics file where the user asked. The monitor writes
// "perfMonStats.csv" into the current directory; it is made to write into a private directory beside the
// target, and what it wrote is checked and copied into a staged file, moved into place by commit().

#include <apps/lumarith/model/LmSignalCleanup.h>
#include <apps/lumarith/model/LmStagedFile.h>

#include <string>

namespace LmApp
{

class LmStatsFile
{
public:
    explicit LmStatsFile(const std::string& pPath);
    // Removes the private directory and the staged file unless the file was committed.
    ~LmStatsFile();

    LmStatsFile(const LmStatsFile&) = delete;
    LmStatsFile& operator=(const LmStatsFile&) = delete;

    // Creates the staged file and the private directory, so that an unwritable target is found before any
    // work is done.
    bool open(std::string& pError);
    // Has the monitor save the last frame's statistics (a line appended for every call).
    bool save(std::string& pError);
    // Checks that the monitor wrote every saved frame whole and copies its file into the staged file.
    bool stage(std::string& pError);
    // Moves the staged statistics into place.
    bool commit(std::string& pError);

private:
    void removeStaging();

    std::string _path;
    std::string _staging;
    std::string _monitorFile;
    unsigned int _saves;
    LmStagedFile _file;
    LmSignalCleanup _cleanup;
};

} // namespace LmApp
