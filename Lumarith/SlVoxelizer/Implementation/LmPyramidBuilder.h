#pragma once
// Builds the coarser levels of a model, down to level 0, from its finest level: each level from the one
// below it, then its borders. The level next to the finest may come built already (with its borders) from a
// conversion that wrote both at once; it is then only reported, as its build would report it.

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmProgressObserver;

class LmPyramidBuilder
{
public:
    // pObserver null prints the console lines.
    LmPyramidBuilder(const std::string& pFileName, unsigned int pDataResolution,
                     const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes,
                     LmProgressObserver* pObserver);
    ~LmPyramidBuilder();

    // The level below the finest, built from it slab by slab with its borders filled (LmCoarserLevelBuilder)
    // and still open, so that its store knows its borders are filled.
    void setBuiltLevel(std::unique_ptr<LmDataStructureIOHandler> pLevel);

    // False (with a message on stderr) when the resolution has no finest level or a level's files fail.
    bool build();

private:
    bool buildLevels();

    std::string _fileName;
    unsigned int _dataResolution;
    std::vector<LmDataTypeHandler::VoxelDataType> _dataTypes;
    LmProgressObserver* _observer;
    std::unique_ptr<LmDataStructureIOHandler> _builtLevel;
};

} // namespace SlVoxelizer
