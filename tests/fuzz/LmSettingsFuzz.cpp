// Settings files read by the environment. A refused file moves no directory; an accepted one stays
// within the loader's tag bound.

#include <tests/fuzz/LmFuzzSupport.h>

#include <Lumarith/SlUtils/LmEnvironment.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace
{

// Opens the process-wide directories so each run starts from known values.
class LmEnvironmentAccess : public SlUtils::LmEnvironment
{
public:
    using LmEnvironment::_sDataDirectory;
    using LmEnvironment::_sUserProfileDirectory;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const std::string application = []
    {
        const std::string directory = LmFuzz::scratchFile("app");
        std::filesystem::create_directories(directory + "/Settings");
        SlUtils::LmEnvironment::initialize(directory);
        return directory;
    }();
    const std::string text(reinterpret_cast<const char*>(pData), pSize);
    LmFuzz::writeFile(application + "/Settings/Lumarith.xml", text);

    const std::string data = "data before the run";
    const std::string profile = "profile before the run";
    LmEnvironmentAccess::_sDataDirectory = data;
    LmEnvironmentAccess::_sUserProfileDirectory = profile;
    if (SlUtils::LmEnvironment::initializeSettings())
    {
        LmFuzz::check(LmFuzz::tagCount(text) <= 1024, "accepted settings hold at most 1024 tags");
    }
    else
    {
        LmFuzz::check(SlUtils::LmEnvironment::getDataPath() == data &&
                          SlUtils::LmEnvironment::getUserProfilePath() == profile,
                      "refused settings move no directory");
    }
    return 0;
}
