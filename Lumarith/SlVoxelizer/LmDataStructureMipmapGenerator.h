#pragma once
// Builds every coarser level of a model, down to level 0, from its finest level by a 2 × 2 × 2 box filter.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmProgressObserver;

class LUMARITH_EXPORT LmDataStructureMipmapGenerator
{
public:
    LmDataStructureMipmapGenerator() {}
    virtual ~LmDataStructureMipmapGenerator() {}

    // False (with a message on stderr) when dataResolution has no finest level or a level's files fail.
    static bool generateMipmapPyramid(const std::string& pFileName, unsigned int pDataResolution,
                                      const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes);
    // The same, reporting its progress to pObserver (null prints the console lines).
    static bool generateMipmapPyramid(const std::string& pFileName, unsigned int pDataResolution,
                                      const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes,
                                      LmProgressObserver* pObserver);
};

} // namespace SlVoxelizer
