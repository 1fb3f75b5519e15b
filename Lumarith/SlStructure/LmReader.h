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
    // file is not a model description or lists fewer files than its levels and channels need.
    bool read(const char* pFilename) override;

    // Per level from the coarsest: the node file, then the brick file of every channel.
    std::vector<std::string> getFilenames() const;
    // Voxels per axis of the finest level.
    unsigned int getModelResolution() const;

private:
    unsigned int _modelResolution = 0;
    std::vector<std::string> _filenames;
};

} // namespace SlStructure
