#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/render/LmStatsFile.h>

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LmApp
{

LmStatsFile::LmStatsFile(const std::string& pPath) : _path(pPath) {}

LmStatsFile::~LmStatsFile()
{
    discard();
}

void LmStatsFile::discard()
{
    if (_staging.empty())
        return;
    unlink(_stagedFile.c_str());
    rmdir(_staging.c_str());
    _staging.clear();
}

bool LmStatsFile::open(std::string& pError)
{
    struct stat target;
    if (stat(_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    {
        pError = _path + ": cannot create: Is a directory";
        return false;
    }
    const std::string::size_type slash = _path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : _path.substr(0, slash);
    std::string pattern = directory + "/.lumarith-stats-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
    {
        pError = _path + ": cannot create: " + errorText();
        return false;
    }
    _staging = pattern;
    _stagedFile = _staging + "/perfMonStats.csv";
    return true;
}

bool LmStatsFile::save(std::string& pError)
{
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(_staging.c_str()) != 0)
    {
        pError = _path + ": cannot write: " + errorText();
        if (here >= 0)
            close(here);
        return false;
    }
    SlPerfMon::CUDAPerfMon::get().saveFrameStats(0, 0, 0, 0);
    const bool back = fchdir(here) == 0;
    close(here);
    if (!back)
    {
        pError = "cannot return to the working directory: " + errorText();
        return false;
    }
    // The monitor writes nothing, and says nothing, when it cannot open its file.
    if (regularFileSize(_stagedFile) <= 0)
    {
        pError = _path + ": cannot write: the statistics were not written";
        return false;
    }
    if (std::rename(_stagedFile.c_str(), _path.c_str()) != 0)
    {
        pError = _path + ": cannot replace: " + errorText();
        return false;
    }
    rmdir(_staging.c_str());
    _staging.clear();
    return true;
}

} // namespace LmApp
