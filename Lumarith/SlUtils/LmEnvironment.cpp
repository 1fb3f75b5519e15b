#include <Lumarith/SlUtils/LmEnvironment.h>

#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <utility>

#include <tinyxml.h>

namespace SlUtils
{

const char* const LmEnvironment::cSystemDirNames[eNbSystemDirs] = {"Settings", "Plugins",  "Resources",
                                                                   "Manuals",  "Licenses", "Tools"};

const char* const LmEnvironment::cDataDirNames[eNbDataDirs] = {
    "3DModels", "Shaders", "SkyBox", "Terrain", "TransferFunctions", "Videos", "Voxels"};

std::string LmEnvironment::_sApplicationFilePath;
std::string LmEnvironment::_sApplicationDirectory = ".";
std::string LmEnvironment::_sDataDirectory = "./Data";
std::string LmEnvironment::_sUserProfileDirectory = "./Settings";

const char* const LmEnvironment::_cDataElementName = "Data";
const char* const LmEnvironment::_cDataPathAttributeName = "path";
const char* const LmEnvironment::_cUserProfileElementName = "UserProfile";
const char* const LmEnvironment::_cUserProfilePathAttributeName = "path";

namespace
{

const char* const cSettingsFileName = "Lumarith.xml";
const char* const cSettingsRootName = "Settings";

// The path value of pElement, or null: only the first attribute counts, and only if it has
// the expected name.
const char* firstPathAttribute(const TiXmlElement& pElement, const char* pAttributeName)
{
    const TiXmlAttribute* attribute = pElement.FirstAttribute();
    if (attribute == nullptr || std::strcmp(attribute->Name(), pAttributeName) != 0)
    {
        return nullptr;
    }
    return attribute->Value();
}

} // namespace

void LmEnvironment::initialize(std::string pApplicationDirectory)
{
    _sApplicationDirectory = std::move(pApplicationDirectory);
}

bool LmEnvironment::initializeSettings()
{
    const std::string filename = getSystemDir(eSettingsDir) + "/" + cSettingsFileName;

    TiXmlDocument document;
    if (!LmXmlFile::load(document, filename))
    {
        std::cout << "Unable to load the settings file " << filename << std::endl;
        return false;
    }

    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || std::strcmp(root->Value(), cSettingsRootName) != 0)
    {
        std::printf("\nXML ERROR Wrong Syntax");
        return false;
    }

    for (const TiXmlElement* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
    {
        const char* name = element->Value();
        if (std::strcmp(name, _cDataElementName) == 0)
        {
            if (const char* path = firstPathAttribute(*element, _cDataPathAttributeName))
            {
                _sDataDirectory = expand(path);
                std::cout << "Data path : " << _sDataDirectory << std::endl;
            }
            else
            {
                std::cout << "No Data path found. Using default settings" << std::endl;
            }
        }
        else if (std::strcmp(name, _cUserProfileElementName) == 0)
        {
            if (const char* path = firstPathAttribute(*element, _cUserProfilePathAttributeName))
            {
                _sUserProfileDirectory = expand(path);
                std::cout << "User Profile path : " << path << std::endl;
            }
            else
            {
                std::cout << "No User Profile path found. Using default settings" << std::endl;
            }
        }
        else
        {
            std::printf("XML WARNING Unknown token : %s\n", name);
        }
    }
    return true;
}

const std::string& LmEnvironment::getApplicationFilePath()
{
    return _sApplicationFilePath;
}

const std::string& LmEnvironment::getApplicationDirectory()
{
    return _sApplicationDirectory;
}

const std::string& LmEnvironment::getDataPath()
{
    return _sDataDirectory;
}

const std::string& LmEnvironment::getUserProfilePath()
{
    return _sUserProfileDirectory;
}

std::string LmEnvironment::getSystemDir(LmSystemDir pDir)
{
    // The unsigned view also rejects negative values cast into the enumeration.
    assert(static_cast<unsigned>(pDir) < eNbSystemDirs && "pDir < eNbSystemDirs");
    if (static_cast<unsigned>(pDir) >= eNbSystemDirs)
    {
        return std::string();
    }
    return _sApplicationDirectory + "/" + cSystemDirNames[pDir];
}

std::string LmEnvironment::getDataDir(LmDataDir pDir)
{
    assert(static_cast<unsigned>(pDir) < eNbDataDirs && "pDir < eNbDataDirs");
    if (static_cast<unsigned>(pDir) >= eNbDataDirs)
    {
        return std::string();
    }
    return _sDataDirectory + "/" + cDataDirNames[pDir];
}

LmEnvironment& LmEnvironment::operator=(const LmEnvironment& /*pOther*/)
{
    return *this;
}

std::string LmEnvironment::expand(const char* pText)
{
    return pText != nullptr ? std::string(pText) : std::string();
}

} // namespace SlUtils
