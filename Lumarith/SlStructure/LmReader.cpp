#include <Lumarith/SlStructure/LmReader.h>

#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace SlStructure
{

namespace
{

// Only elements are matched by name: a comment or text that happens to read "Level" has no
// attributes to offer.
const TiXmlElement* asElementNamed(const TiXmlNode* pNode, const char* pName)
{
    if (pNode->Type() != TiXmlNode::TINYXML_ELEMENT || std::strcmp(pNode->Value(), pName) != 0)
    {
        return nullptr;
    }
    return pNode->ToElement();
}

bool isAttribute(const TiXmlAttribute* pAttribute, const char* pName)
{
    return std::strcmp(pAttribute->Name(), pName) == 0;
}

void warnUnknownAttribute(const TiXmlAttribute* pAttribute)
{
    std::printf("XML WARNING Unknown attribute: %s\n", pAttribute->Value());
}

// Truncates toward zero and keeps the low 32 bits, the result the plain conversion gives on the
// machines this runs on, without its undefined behaviour for values of 2^32 and beyond.
unsigned int truncateToUnsigned(float pValue)
{
    const float limit = 9223372036854775808.0f; // 2^63
    if (!(pValue > -limit && pValue < limit))
    {
        return 0;
    }
    return static_cast<unsigned int>(static_cast<long long>(pValue));
}

// The leading decimal number of an attribute: white space, an optional sign, then digits; no digits read as
// 0. A value beyond the range of int saturates at its nearer end instead of overflowing.
int readLeadingInt(const char* pText)
{
    while (std::isspace(static_cast<unsigned char>(*pText)))
    {
        ++pText;
    }
    const bool negative = *pText == '-';
    if (*pText == '-' || *pText == '+')
    {
        ++pText;
    }
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*pText)); ++pText)
    {
        value = std::min(limit, value * 10 + (*pText - '0'));
    }
    return static_cast<int>(negative ? -value : value);
}

// The files of one list of Level entries (the node tree or one channel), in document order.
void readLevelEntries(const TiXmlNode& pParent, const char* pEntryLine, const std::string& pBaseDirectory,
                      std::vector<std::string>& pFiles)
{
    for (const TiXmlNode* child = pParent.FirstChild(); child != nullptr; child = child->NextSibling())
    {
        const TiXmlElement* entry = asElementNamed(child, LmIReader::_cLODElementName);
        if (entry == nullptr)
        {
            std::printf("XML WARNING Unexpected token : %s expected Level\n", child->Value());
            continue;
        }
        std::printf("%s", pEntryLine);
        for (const TiXmlAttribute* attribute = entry->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
        {
            if (isAttribute(attribute, LmIReader::_cIdAttributeName))
            {
                std::printf("Id : %s\n", attribute->Value());
            }
            else if (isAttribute(attribute, LmIReader::_cFilenameAttributeName))
            {
                pFiles.push_back(pBaseDirectory + attribute->Value());
                std::printf("Filename : %s\n", pFiles.back().c_str());
            }
            else
            {
                warnUnknownAttribute(attribute);
            }
        }
    }
}

void readChannelAttributes(const TiXmlElement& pChannel)
{
    for (const TiXmlAttribute* attribute = pChannel.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (isAttribute(attribute, LmIReader::_cIdAttributeName))
        {
            std::printf("Id : %s\n", attribute->Value());
        }
        else if (isAttribute(attribute, LmIReader::_cNameAttributeName))
        {
            std::printf("Name : %s\n", attribute->Value());
        }
        else if (isAttribute(attribute, LmIReader::_cBrickDataTypeAttributeName))
        {
            std::printf("Type : %s\n", attribute->Value());
        }
        else
        {
            warnUnknownAttribute(attribute);
        }
    }
}

// What the children of Model name, before it is checked against the number of levels.
struct ModelContent
{
    std::vector<std::string> nodeFiles;
    std::vector<std::string> brickFiles;
    // Every child of BrickData counts as a channel, whatever it is.
    struct Channel
    {
        bool isChannelElement;
        std::size_t nbBrickFiles;
    };
    std::vector<Channel> channels;
};

void readBrickData(const TiXmlElement& pBrickData, const std::string& pBaseDirectory,
                   unsigned int& pModelResolution, ModelContent& pContent)
{
    for (const TiXmlAttribute* attribute = pBrickData.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (isAttribute(attribute, LmIReader::_cBrickResolutionAttributeName))
        {
            std::printf("Resolution : %s\n", attribute->Value());
            pModelResolution *= static_cast<unsigned int>(readLeadingInt(attribute->Value()));
        }
        else if (isAttribute(attribute, LmIReader::_cBrickBorderSizeAttributeName))
        {
            std::printf("Border size : %s\n", attribute->Value());
        }
    }

    for (const TiXmlNode* child = pBrickData.FirstChild(); child != nullptr; child = child->NextSibling())
    {
        const std::size_t filesBefore = pContent.brickFiles.size();
        const TiXmlElement* channel = asElementNamed(child, LmIReader::_cBrickDataChannelElementName);
        if (channel != nullptr)
        {
            std::printf("Channel\n");
            readChannelAttributes(*channel);
            readLevelEntries(*channel, "Brick\n", pBaseDirectory, pContent.brickFiles);
        }
        else
        {
            std::printf("XML WARNING Unexpected token : %s expected Channel\n", child->Value());
        }
        pContent.channels.push_back({channel != nullptr, pContent.brickFiles.size() - filesBefore});
    }
}

// The file list is assembled by position, so every list must hold exactly one entry per level: fewer would
// leave levels without files, more would hand one channel the brick files of the next.
bool checkCount(std::size_t pCount, int pNbLevels, const std::string& pList, const char* pKind)
{
    const std::size_t expected = pNbLevels > 0 ? static_cast<std::size_t>(pNbLevels) : 0;
    if (pCount == expected)
    {
        return true;
    }
    std::printf("XML ERROR Wrong Syntax : %s lists %zu %s files, expected %d\n", pList.c_str(), pCount, pKind,
                pNbLevels);
    return false;
}

bool checkContent(const ModelContent& pContent, int pNbLevels)
{
    if (!checkCount(pContent.nodeFiles.size(), pNbLevels, "\"NodeTree\"", "node"))
    {
        return false;
    }
    for (std::size_t index = 0; index < pContent.channels.size(); ++index)
    {
        const ModelContent::Channel& channel = pContent.channels[index];
        if (!channel.isChannelElement)
        {
            std::printf("XML ERROR Wrong Syntax : child %zu of \"BrickData\" is not a \"Channel\" element\n",
                        index);
            return false;
        }
        if (!checkCount(channel.nbBrickFiles, pNbLevels, "\"Channel\" " + std::to_string(index), "brick"))
        {
            return false;
        }
    }
    return true;
}

// Whether every list of level entries has as many entries as the node list, whatever nbLevels says.
bool listsAgree(const ModelContent& pContent)
{
    if (pContent.nodeFiles.size() > static_cast<std::size_t>(INT_MAX))
    {
        return false;
    }
    for (const ModelContent::Channel& channel : pContent.channels)
    {
        if (!channel.isChannelElement || channel.nbBrickFiles != pContent.nodeFiles.size())
        {
            return false;
        }
    }
    return true;
}

// The attributes of Model: the name is logged, the directory extends pBaseDirectory, nbLevels scales the
// resolution. False when the directory or nbLevels is missing.
bool readModelAttributes(const TiXmlElement& pModel, std::string& pBaseDirectory,
                         unsigned int& pModelResolution, int& pNbLevels)
{
    bool directorySeen = false;
    bool nbLevelsSeen = false;
    for (const TiXmlAttribute* attribute = pModel.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (isAttribute(attribute, LmIReader::_cNameAttributeName))
        {
            std::printf("Loading model %s\n", attribute->Value());
        }
        else if (isAttribute(attribute, LmIReader::_cModelDirectoryAttributeName))
        {
            std::printf("In directory %s\n", attribute->Value());
            pBaseDirectory = pBaseDirectory + attribute->Value() + "/";
            directorySeen = true;
        }
        else if (isAttribute(attribute, LmIReader::_cModelNbLODAttributeName))
        {
            std::printf("Nb levels %s\n", attribute->Value());
            pNbLevels = readLeadingInt(attribute->Value());
            // Subtracted in 64 bits: the lowest int must not overflow.
            const float exponent = static_cast<float>(static_cast<long long>(pNbLevels) - 1);
            pModelResolution =
                truncateToUnsigned(static_cast<float>(pModelResolution) * std::pow(2.0f, exponent));
            std::printf("%d\n", static_cast<int>(pModelResolution));
            nbLevelsSeen = true;
        }
        else
        {
            warnUnknownAttribute(attribute);
        }
    }
    return directorySeen && nbLevelsSeen;
}

// The node files of NodeTree and the channels of BrickData, in document order.
void readModelChildren(const TiXmlElement& pModel, const std::string& pBaseDirectory,
                       unsigned int& pModelResolution, ModelContent& pContent)
{
    for (const TiXmlNode* child = pModel.FirstChild(); child != nullptr; child = child->NextSibling())
    {
        if (asElementNamed(child, LmIReader::_cNodeTreeElementName) != nullptr)
        {
            readLevelEntries(*child, "Node\n", pBaseDirectory, pContent.nodeFiles);
        }
        else if (const TiXmlElement* brickData = asElementNamed(child, LmIReader::_cBrickDataElementName))
        {
            readBrickData(*brickData, pBaseDirectory, pModelResolution, pContent);
        }
        else
        {
            std::printf("XML WARNING Unknown token : %s\n", child->Value());
        }
    }
}

// Per level, the node file and then the brick file of every channel; brick files are numbered in document
// order across all channels. The lists hold one entry per level (checkContent).
std::vector<std::string> orderFiles(const ModelContent& pContent, int pNbLevels)
{
    std::vector<std::string> files;
    const std::size_t nbChannels = pContent.channels.size();
    for (int level = 0; level < pNbLevels; ++level)
    {
        files.push_back(pContent.nodeFiles[level]);
        for (std::size_t channel = 0; channel < nbChannels; ++channel)
        {
            files.push_back(pContent.brickFiles[channel * static_cast<std::size_t>(pNbLevels) + level]);
        }
    }
    return files;
}

} // namespace

LmReader::LmReader() = default;

LmReader::~LmReader() = default;

std::vector<std::string> LmReader::getFilenames() const
{
    return _filenames;
}

unsigned int LmReader::getModelResolution() const
{
    return _modelResolution;
}

int LmReader::getNbLevels() const
{
    return _nbLevels;
}

std::vector<std::string> LmReader::getListedFilenames() const
{
    return _listedFilenames;
}

bool LmReader::read(const char* pFilename)
{
    _modelResolution = 1;
    _nbLevels = 0;
    _filenames.clear();
    _listedFilenames.clear();

    const std::string path = pFilename != nullptr ? pFilename : "";
    const std::size_t lastSeparator = path.find_last_of("\\/");
    std::string baseDirectory = lastSeparator == std::string::npos ? "" : path.substr(0, lastSeparator + 1);

    TiXmlDocument document;
    if (!SlUtils::LmXmlFile::load(document, path))
    {
        std::printf("XML ERROR Failed to load file %s \n", path.c_str());
        return false;
    }

    const TiXmlNode* first = document.FirstChild();
    const TiXmlElement* model = first != nullptr ? asElementNamed(first, _cModelElementName) : nullptr;
    if (model == nullptr)
    {
        std::printf("XML ERROR Wrong Syntax : expected \"%s\", read \"%s\"\n", _cModelElementName,
                    first != nullptr ? first->Value() : "");
        return false;
    }

    int nbLevels = 0;
    const bool complete = readModelAttributes(*model, baseDirectory, _modelResolution, nbLevels);
    _nbLevels = nbLevels;
    if (!complete)
    {
        std::printf("XML ERROR Wrong Syntax : Missing Model informations (directory or nbLevels)\n");
        return false;
    }

    ModelContent content;
    readModelChildren(*model, baseDirectory, _modelResolution, content);
    if (listsAgree(content))
    {
        _listedFilenames = orderFiles(content, static_cast<int>(content.nodeFiles.size()));
    }
    if (!checkContent(content, nbLevels))
    {
        return false;
    }
    _filenames = orderFiles(content, nbLevels);
    return true;
}

} // namespace SlStructure
