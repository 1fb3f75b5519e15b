#include <Lumarith/SlStructure/LmWriter.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace SlStructure
{

namespace
{

// Reports a description that could not be saved and removes what was left of it, so that a
// truncated file is never taken for a model description.
bool failSave(const std::string& pPath, int pError, bool pRemove)
{
    std::fprintf(stderr, "XML ERROR Failed to save file %s : %s\n", pPath.c_str(), std::strerror(pError));
    if (pRemove)
    {
        std::remove(pPath.c_str());
    }
    return false;
}

// TinyXML's own SaveFile(path) ignores the result of the final flush, so a full disk would pass
// unnoticed; the stream is therefore opened and closed here and checked at every step.
bool saveDocument(const TiXmlDocument& pDocument, const std::string& pPath)
{
    std::FILE* file = std::fopen(pPath.c_str(), "w");
    if (file == nullptr)
    {
        return failSave(pPath, errno, false);
    }
    // SaveFile(FILE*) reports an error flag already set on the stream; the close flushes the rest.
    errno = 0;
    const bool printed = pDocument.SaveFile(file);
    const int printError = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    if (!printed || !closed)
    {
        const int error = !printed ? printError : closeError;
        return failSave(pPath, error != 0 ? error : EIO, true);
    }
    return true;
}

} // namespace

LmWriter::LmWriter() = default;

LmWriter::~LmWriter() = default;

void LmWriter::setModelDirectory(const char* pDirectory)
{
    _modelDirectory = pDirectory;
}

void LmWriter::setModelName(const char* pName)
{
    _modelName = pName;
}

void LmWriter::setModelMaxResolution(unsigned int pMaxResolution)
{
    _modelMaxResolution = pMaxResolution;
}

void LmWriter::setBrickWidth(unsigned int pBrickWidth)
{
    _brickWidth = pBrickWidth;
}

void LmWriter::setNbDataChannels(unsigned int pNbDataChannels)
{
    _nbDataChannels = pNbDataChannels;
}

void LmWriter::setDataTypeNames(const std::vector<std::string>& pDataTypeNames)
{
    _dataTypeNames = pDataTypeNames;
}

// The names the node and brick file store gives the files, from the one definition of the level format.
std::string LmWriter::getNodeFileName(unsigned int pLevel) const
{
    return SlVoxelizer::LmLevelFormat::getFileNameNode(_modelName, pLevel, _brickWidth);
}

std::string LmWriter::getBrickFileName(unsigned int pLevel, unsigned int pChannel) const
{
    return SlVoxelizer::LmLevelFormat::getFileNameBrick(_modelName, pLevel, _brickWidth, pChannel,
                                                        _dataTypeNames[pChannel]);
}

bool LmWriter::write()
{
    const std::string path = _modelDirectory + "/" + _modelName + "." + _cModelFileExtension;
    if (_dataTypeNames.size() < _nbDataChannels)
    {
        std::fprintf(stderr, "XML ERROR Model %s has %u data channels but %zu type names, %s not written\n",
                     _modelName.c_str(), _nbDataChannels, _dataTypeNames.size(), path.c_str());
        return false;
    }

    // Unsigned on purpose: the largest level index wraps to a description without levels.
    const unsigned int nbLevels = _modelMaxResolution + 1;

    TiXmlElement* model = new TiXmlElement(_cModelElementName);
    TiXmlDocument document;
    document.LinkEndChild(model);
    model->SetAttribute(_cNameAttributeName, _modelName);
    model->SetAttribute(_cModelDirectoryAttributeName, ".");
    model->SetAttribute(_cModelNbLODAttributeName, std::to_string(nbLevels));

    std::printf("%d %d\n", static_cast<int>(_brickWidth), static_cast<int>(_modelMaxResolution));

    TiXmlElement* nodeTree = new TiXmlElement(_cNodeTreeElementName);
    model->LinkEndChild(nodeTree);
    for (unsigned int level = 0; level < nbLevels; ++level)
    {
        TiXmlElement* entry = new TiXmlElement(_cLODElementName);
        nodeTree->LinkEndChild(entry);
        entry->SetAttribute(_cIdAttributeName, std::to_string(level));
        entry->SetAttribute(_cFilenameAttributeName, getNodeFileName(level));
    }

    TiXmlElement* brickData = new TiXmlElement(_cBrickDataElementName);
    model->LinkEndChild(brickData);
    brickData->SetAttribute(_cBrickResolutionAttributeName, std::to_string(_brickWidth));
    brickData->SetAttribute(_cBrickBorderSizeAttributeName, "1");
    for (const std::pair<std::string, std::string>& attribute : _volumeAttributes.toAttributes())
    {
        brickData->SetAttribute(attribute.first, attribute.second);
    }
    for (unsigned int channel = 0; channel < _nbDataChannels; ++channel)
    {
        TiXmlElement* channelElement = new TiXmlElement(_cBrickDataChannelElementName);
        brickData->LinkEndChild(channelElement);
        channelElement->SetAttribute(_cIdAttributeName, std::to_string(channel));
        channelElement->SetAttribute(_cNameAttributeName, "unknown");
        channelElement->SetAttribute(_cBrickDataTypeAttributeName, _dataTypeNames[channel]);
        for (unsigned int level = 0; level < nbLevels; ++level)
        {
            TiXmlElement* entry = new TiXmlElement(_cLODElementName);
            channelElement->LinkEndChild(entry);
            entry->SetAttribute(_cIdAttributeName, std::to_string(level));
            entry->SetAttribute(_cFilenameAttributeName, getBrickFileName(level, channel));
        }
    }

    return saveDocument(document, path);
}

} // namespace SlStructure
