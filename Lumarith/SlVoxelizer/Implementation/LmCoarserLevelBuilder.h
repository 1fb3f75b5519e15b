#pragma once
// Builds the coarser level of a pyramid from the whole slabs of the finer level below it, fed in z order from
// memory: every finer brick is filtered into its parent (LmCoarserSlabFilter), and each coarser slab, once
// the slabs on both sides of it are built, gets its borders from the three coarser slabs in memory before it
// is written. The level's border pass then has nothing left to do. Coarser slabs may also come built apart,
// on other threads, in the same z order.

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace SlVoxelizer
{

class LmCoarserLevelBuilder
{
public:
    // pCoarse: the files of the new coarser level (all nodes empty), one channel per type of pTypes.
    LmCoarserLevelBuilder(LmLevelFiles& pCoarse, const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes);

    // Filters the whole finer slab pFiner, which comes after the slab given before it, into the coarser
    // level. False when the coarser level's files failed (reported by them).
    bool addFinerSlab(const LmBrickSlab& pFiner);
    // The same a brick at a time, while each is still in cache: every finer slab in z order is begun, its
    // non-empty nodes are added in y, x order, and it is ended.
    void beginFinerSlab(unsigned int pZ);
    bool addFinerBrick(const LmBrickSlab& pFiner, int pSlot, unsigned int pX, unsigned int pY);
    bool endFinerSlab();
    // The filter of the coarser slab being built, between beginFinerSlab and endFinerSlab.
    LmCoarserSlabFilter& getFilter() { return _filter; }
    // The next coarser slab, built apart from finer slabs 2z and 2z + 1 (LmCoarserSlabFilter numbering it
    // from 0), instead of its finer slabs: it takes its brick indices now.
    bool addBuiltSlab(std::unique_ptr<LmBrickSlab> pSlab);
    // Writes the coarser slabs still held, with their borders, after the last finer slab.
    bool finish();

    // A slab of the coarser level's geometry and channels, for addBuiltSlab.
    std::unique_ptr<LmBrickSlab> makeSlab() const;
    // The slab that the last addBuiltSlab wrote and no longer needs, to build another in (its memory stays
    // mapped); null when there is none.
    std::unique_ptr<LmBrickSlab> takeSpareSlab() { return std::move(_building); }

private:
    // The slab just built has both its neighbours now: the one before it is written.
    bool shiftSlabs();
    bool writeWithBorders(const LmBrickSlab* pBelow, LmBrickSlab& pSlab, const LmBrickSlab* pAbove);

    LmLevelFiles& _coarse;
    std::vector<LmDataTypeHandler::VoxelDataType> _types;
    std::vector<unsigned int> _channels;
    LmCoarserSlabFilter _filter;
    // The slab being built, the last one built and the one before it.
    std::unique_ptr<LmBrickSlab> _building;
    std::unique_ptr<LmBrickSlab> _built;
    std::unique_ptr<LmBrickSlab> _below;
    // The half of the coarser slab that the finer slab begun fills.
    unsigned int _half;
};

} // namespace SlVoxelizer
