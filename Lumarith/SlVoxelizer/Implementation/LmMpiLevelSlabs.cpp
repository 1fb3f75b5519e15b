/*
 * Makes slabs from the level's one geometry and keeps them in a map sorted by slab index. A slab
 * from makeSlab() belongs to the caller and counts for the level only once it is put in through
 * editSlabs().
 */
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelSlabs.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

namespace SlVoxelizer
{

LmMpiLevelSlabs::LmMpiLevelSlabs(unsigned int pLevel, LmDataTypeHandler::VoxelDataType pType)
    : _level(pLevel), _types(1, pType)
{
    _geometry.describe(pLevel, LmLevelFormat::cDefaultBrickWidth, _types);
}

std::unique_ptr<LmBrickSlab> LmMpiLevelSlabs::makeSlab()
{
    return std::unique_ptr<LmBrickSlab>(new LmBrickSlab(_geometry, {0}));
}

// The lookup adds no entry, unlike the map's operator[], so asking for a slab that is not held
// leaves the level unchanged.
const LmBrickSlab* LmMpiLevelSlabs::find(unsigned int pZ) const
{
    const auto slab = _slabs.find(pZ);
    return slab != _slabs.end() ? slab->second.get() : nullptr;
}

uint64_t LmMpiLevelSlabs::getBrickCount() const
{
    uint64_t bricks = 0;
    for (const auto& slab : _slabs)
    {
        bricks += slab.second->getBrickCount();
    }
    return bricks;
}

} // namespace SlVoxelizer
