#pragma once
// Writes the XML description of a multi-level model: its levels, brick geometry and the names of
// its node and brick files, so that an application finds every data file from one path.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlStructure/LmIWriter.h>
#include <Lumarith/SlStructure/LmVolumeAttributes.h>

#include <string>
#include <vector>

namespace SlStructure
{

class LUMARITH_EXPORT LmWriter : public LmIWriter
{
public:
    LmWriter();
    ~LmWriter() override;

    // Saves <directory>/<name>.xml. False, with a message on stderr, when there are fewer type
    // names than channels (nothing is written then) or when the file cannot be written.
    bool write() override;

    void setModelDirectory(const char* pDirectory);
    void setModelName(const char* pName);
    // Index of the finest level: levels 0 to this value are described.
    void setModelMaxResolution(unsigned int pMaxResolution);
    void setBrickWidth(unsigned int pBrickWidth);
    void setNbDataChannels(unsigned int pNbDataChannels);
    void setDataTypeNames(const std::vector<std::string>& pDataTypeNames);
    // Written as extra attributes of BrickData, after its own; none by default.
    void setVolumeAttributes(const LmVolumeAttributes& pAttributes) { _volumeAttributes = pAttributes; }

private:
    std::string getNodeFileName(unsigned int pLevel) const;
    std::string getBrickFileName(unsigned int pLevel, unsigned int pChannel) const;

    std::string _modelDirectory;
    std::string _modelName;
    unsigned int _modelMaxResolution = 0;
    unsigned int _brickWidth = 0;
    unsigned int _nbDataChannels = 0;
    std::vector<std::string> _dataTypeNames;
    LmVolumeAttributes _volumeAttributes;
};

} // namespace SlStructure
