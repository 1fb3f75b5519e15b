#pragma once
// Where an application's files live: its directory, the data and user-profile directories,
// their fixed sub-directories, and the settings file that may move data and user profile.

#include <Lumarith/LumarithExport.h>

#include <cstdint>
#include <string>

namespace SlUtils
{

class LUMARITH_EXPORT LmEnvironment
{
public:
    // Sub-directories of the application directory.
    enum LmSystemDir : int32_t
    {
        eSettingsDir,
        ePluginsDir,
        eResourcesDir,
        eManualsDir,
        eLicensesDir,
        eToolsDir,
        eNbSystemDirs
    };

    // Sub-directories of the data directory.
    enum LmDataDir : int32_t
    {
        e3DModelsDir,
        eShadersDir,
        eSkyBoxDir,
        eTerrainDir,
        eTransferFunctionsDir,
        eVideosDir,
        eVoxelsDir,
        eNbDataDirs
    };

    // Directory names, indexed by the enumeration values.
    static const char* const cSystemDirNames[eNbSystemDirs];
    static const char* const cDataDirNames[eNbDataDirs];

    // Stores pApplicationDirectory as given; nothing on disk is examined.
    static void initialize(std::string pApplicationDirectory);

    // Reads <settings dir>/Lumarith.xml of the current application directory and applies its
    // Data and UserProfile elements. False, with a message on stdout and no change, when the
    // file cannot be loaded or its root element is not Settings. The file is never written.
    static bool initializeSettings();

    static const std::string& getApplicationFilePath();
    static const std::string& getApplicationDirectory();
    static const std::string& getDataPath();
    static const std::string& getUserProfilePath();

    // Directory + "/" + name of pDir. A value at or beyond the count is a caller error: it
    // asserts in development builds and gives an empty text otherwise.
    static std::string getSystemDir(LmSystemDir pDir);
    static std::string getDataDir(LmDataDir pDir);

    // The class holds static state only, so assignment copies nothing.
    LmEnvironment& operator=(const LmEnvironment& pOther);

protected:
    // Turns a path of the settings file into the path used; paths are taken as written.
    static std::string expand(const char* pText);

    static std::string _sApplicationFilePath;
    static std::string _sApplicationDirectory;
    static std::string _sDataDirectory;
    static std::string _sUserProfileDirectory;

    static const char* const _cDataElementName;
    static const char* const _cDataPathAttributeName;
    static const char* const _cUserProfileElementName;
    static const char* const _cUserProfilePathAttributeName;
};

} // namespace SlUtils
