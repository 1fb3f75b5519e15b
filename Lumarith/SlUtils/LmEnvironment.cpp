#include <Lumarith/SlUtils/LmEnvironment.h>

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

// TinyXML parses and frees nested elements recursively: some tens of thousands of levels
// exhaust the stack. A settings file needs a few.
const size_t cMaxElementDepth = 256;

// Deepest element nesting of pText, read the way TinyXML tells elements from other markup:
// comments, CDATA and other "<!" or "<?" markup do not nest, a quoted attribute value may
// hold any character, and only "<" before a name character opens an element. Where this
// reading and TinyXML's differ, TinyXML stops at a syntax error first.
size_t elementDepth(const std::string& pText)
{
    const size_t npos = std::string::npos;
    size_t depth = 0;
    size_t deepest = 0;
    for (size_t i = pText.find('<'); i != npos; i = pText.find('<', i))
    {
        size_t end = npos;
        const unsigned char next = i + 1 < pText.size() ? static_cast<unsigned char>(pText[i + 1]) : 0;
        if (pText.compare(i, 4, "<!--") == 0)
        {
            end = pText.find("-->", i + 4);
        }
        else if (pText.compare(i, 9, "<![CDATA[") == 0)
        {
            end = pText.find("]]>", i + 9);
        }
        else if (next == '/')
        {
            depth = depth > 0 ? depth - 1 : 0;
            end = pText.find('>', i);
        }
        else if (std::isalpha(next) || next == '_' || next >= 0x7F)
        {
            char quote = 0;
            for (end = i + 1; end < pText.size(); ++end)
            {
                const char c = pText[end];
                if (quote != 0)
                {
                    quote = c == quote ? 0 : quote;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
            }
            if (end >= pText.size() || pText[end - 1] != '/')
            {
                deepest = std::max(deepest, ++depth);
            }
        }
        else
        {
            end = pText.find('>', i);
        }
        if (end >= pText.size())
        {
            break;
        }
        i = end + 1;
    }
    return deepest;
}

// TinyXML sizes its buffer from the file length, which is meaningless for a directory or a
// device (a directory makes it ask for an absurd allocation), so only regular files are parsed.
// They are told apart before opening, which waits for a writer on a named pipe.
bool loadRegularFile(TiXmlDocument& pDocument, const std::string& pFilename)
{
    struct stat status;
    if (stat(pFilename.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    FILE* file = std::fopen(pFilename.c_str(), "rb");
    if (file == nullptr)
    {
        return false;
    }
    bool loaded = false;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
    {
        std::string text(static_cast<size_t>(status.st_size), '\0');
        text.resize(std::fread(&text[0], 1, text.size(), file));
        if (elementDepth(text) <= cMaxElementDepth && std::fseek(file, 0, SEEK_SET) == 0)
        {
            loaded = pDocument.LoadFile(file, TIXML_DEFAULT_ENCODING);
        }
    }
    std::fclose(file);
    return loaded;
}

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
    if (!loadRegularFile(document, filename))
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
