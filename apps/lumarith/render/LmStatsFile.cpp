#include <apps/lumarith/render/LmStatsFile.h>

#include <apps/lumarith/model/LmFileIO.h>

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace LmApp
{

LmStatsFile::LmStatsFile(const std::string& pPath) : _path(pPath), _saves(0), _file(pPath) {}

LmStatsFile::~LmStatsFile()
{
    removeStaging();
}

void LmStatsFile::removeStaging()
{
    _cleanup.removeNow();
    _staging.clear();
}

bool LmStatsFile::open(std::string& pError)
{
    if (!_file.open(pError))
        return false;
    std::string pattern = directoryOf(_path) + "/.lumarith-stats-XXXXXX";
    LmSignalCleanup::Block block;
    if (mkdtemp(&pattern[0]) == nullptr)
    {
        pError = _path + ": cannot create: " + errorText();
        _file.discard();
        return false;
    }
    _staging = pattern;
    _monitorFile = _staging + "/perfMonStats.csv";
    _cleanup.addDirectory(_staging);
    _cleanup.addFile(_monitorFile);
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
    ++_saves;
    return true;
}

bool LmStatsFile::stage(std::string& pError)
{
    if (_staging.empty())
    {
        pError = _path + ": cannot write: the statistics file is not open";
        return false;
    }
    // The monitor says nothing when it cannot open or write its file: what it wrote is whole when it holds
    // the header line and one line per frame.
    std::string text;
    FILE* file = std::fopen(_monitorFile.c_str(), "rb");
    if (file != nullptr)
    {
        char buffer[4096];
        for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, count);
        std::fclose(file);
    }
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    if (text.empty() || text.back() != '\n' || lines != size_t(_saves) + 1)
    {
        pError = _path + ": cannot write: the statistics were not written whole";
        _file.discard();
        return false;
    }
    removeStaging();
    return _file.write(text.data(), text.size(), pError);
}

bool LmStatsFile::commit(std::string& pError)
{
    return _file.commit(pError);
}

} // namespace LmApp
