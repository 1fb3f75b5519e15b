#pragma once
// The whole node slabs of one level that a rank of an MPI conversion holds in memory, by slab, each with
// its bricks numbered from 0 in the order the level numbers them; beside them the level's geometry (files
// described, not opened), which their bricks take their sizes from.

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace SlVoxelizer
{

class LmMpiLevelSlabs
{
public:
    typedef std::map<unsigned int, std::unique_ptr<LmBrickSlab>> Slabs;

    LmMpiLevelSlabs(unsigned int pLevel, LmDataTypeHandler::VoxelDataType pType);

    unsigned int getLevel() const { return _level; }
    unsigned int getNodeResolution() const { return _geometry.getNodeResolution(); }
    const std::vector<LmDataTypeHandler::VoxelDataType>& getTypes() const { return _types; }
    LmLevelFiles& editGeometry() { return _geometry; }
    // Whether memory ran out for a slab, and the message saying so.
    bool isValid() const { return _geometry.isValid(); }
    std::string getFailure() const { return _geometry.getFailure(); }

    // An empty slab of the level.
    std::unique_ptr<LmBrickSlab> makeSlab();
    Slabs& editSlabs() { return _slabs; }
    const Slabs& getSlabs() const { return _slabs; }
    // Slab pZ, or null when it is not held.
    const LmBrickSlab* find(unsigned int pZ) const;
    uint64_t getBrickCount() const;

private:
    unsigned int _level;
    std::vector<LmDataTypeHandler::VoxelDataType> _types;
    LmLevelFiles _geometry;
    Slabs _slabs;
};

} // namespace SlVoxelizer
