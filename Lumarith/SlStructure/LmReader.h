#pragma once
// Reads a model description: the resolution of the model's finest level and the ordered list of
// its node and brick files, resolved against the description's own directory.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlStructure/LmIReader.h>

#include <string>
#include <vector>

namespace SlStructure
{

class LUMARITH_EXPORT LmReader : public LmIReader
{
public:
    LmReader();
    ~LmReader() override;

    // Logs what it reads to stdout. False, with an "XML ERROR" line and an empty list, when the
    // file is not a model description or its lists of level entries do not hold one entry per level.
    bool read(const char* pFilename) override;

    // Per level from the coarsest: the node file, then the brick file of every channel.
    std::vector<std::string> getFilenames() const;
    // Voxels per axis of the finest level.
    unsigned int getModelResolution() const;
    // The description's nbLevels as read by the last read (0 when absent or not a number; it may be
    // negative or 0 in a description that lists no level).
    int getNbLevels() const;
    // The files in the order of getFilenames, for as many levels as the node list holds, whatever nbLevels
    // says: filled when the node list and every channel list have the same length, even when read failed
    // because that length is not nbLevels. Tools that check a description use it to name the disagreement
    // and still check every listed level.
    std::vector<std::string> getListedFilenames() const;

private:
    unsigned int _modelResolution = 0;
    int _nbLevels = 0;
    std::vector<std::string> _filenames;
    std::vector<std::string> _listedFilenames;
};

} // namespace SlStructure
