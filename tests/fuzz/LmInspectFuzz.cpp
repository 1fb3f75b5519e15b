// The model check of lumarith inspect on small models written from the input: the description, then files
// cut at a separator line, each starting with its name on the first line. A model that the check passes is
// read whole through the store without a failure.

#include <tests/fuzz/LmFuzzSupport.h>

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>

#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmLevelFormat;

// 0 when the model passes every check, as inspect's exit status.
int inspect(const std::string& pDescription)
{
    LmApp::LmModelCheck check(pDescription);
    if (!check.readDescription(false))
        return 1;
    LmApp::LmProgressBar progress;
    check.checkFiles(progress);
    return check.faults().empty() ? 0 : 1;
}

struct Level
{
    std::string baseName;
    unsigned int brickWidth = 0;
    std::vector<LmDataTypeHandler::VoxelDataType> types;
};

// Every node and every brick of every level, through the store.
void readThroughTheStore(const std::string& pDescription)
{
    SlStructure::LmReader reader;
    LmFuzz::check(reader.read(pDescription.c_str()), "a description inspect passes is read");
    std::map<uint64_t, Level> levels;
    for (const std::string& file : reader.getFilenames())
    {
        const LmLevelFormat::FileName name = LmLevelFormat::parseFileName(file);
        LmFuzz::check(name.kind != LmLevelFormat::FileName::eNotADataFile, "inspect passes only data files");
        Level& level = levels[name.level];
        level.baseName = name.baseName;
        level.brickWidth = static_cast<unsigned int>(name.brickWidth);
        if (name.kind == LmLevelFormat::FileName::eBrickFile)
        {
            LmDataTypeHandler::VoxelDataType type;
            LmFuzz::check(LmDataTypeHandler::getTypeFromName(name.typeName, type),
                          "inspect passes known types");
            level.types.push_back(type);
        }
    }
    for (const auto& entry : levels)
    {
        const Level& level = entry.second;
        LmDataStructureIOHandler store(level.baseName, static_cast<unsigned int>(entry.first),
                                       level.brickWidth, level.types, false);
        LmFuzz::check(store.isValid(), "the store opens a level inspect passes");
        const unsigned int n = store.getNodeResolution();
        std::vector<unsigned char> brick(store.getBrickSize() * 16u);
        for (unsigned int z = 0; z < n; ++z)
        {
            for (unsigned int y = 0; y < n; ++y)
            {
                for (unsigned int x = 0; x < n; ++x)
                {
                    unsigned int position[3] = {x, y, z};
                    if (LmDataStructureIOHandler::isEmpty(store.getNode(position)))
                    {
                        continue;
                    }
                    for (unsigned int c = 0; c < level.types.size(); ++c)
                    {
                        store.getBrick(position, brick.data(), c);
                    }
                }
            }
        }
        LmFuzz::check(store.isValid(), "every brick of a level inspect passes reads");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const std::string directory = LmFuzz::scratchFile("model");
    const std::string description = LmFuzz::writeSectionedModel(pData, pSize, directory);
    if (inspect(description) == 0)
    {
        readThroughTheStore(description);
    }
    return 0;
}
