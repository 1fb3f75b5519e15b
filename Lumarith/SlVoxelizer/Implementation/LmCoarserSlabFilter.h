#pragma once
// Filters the bricks of the two finer slabs under one coarser slab into that slab: each finer brick into the
// part of its parent's brick over it, the parent taking its brick index at its first child
// (LmCoarserBrickNumbering). A slab built apart from the others, on a thread of its own, numbers its bricks
// from 0 and takes its place among them later (LmBrickSlab::rebase).

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserBrickNumbering.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <vector>

namespace SlVoxelizer
{

class LmCoarserSlabFilter
{
public:
    // pCoarse: the files of the coarser level, one channel per type of pTypes; pApart numbers each slab from
    // 0 instead of from the level's counter.
    LmCoarserSlabFilter(LmLevelFiles& pCoarse, const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes,
                        bool pApart);

    // Starts filling pSlab, made coarser slab pZ with all its nodes empty, from finer slab 2 pZ.
    void begin(LmBrickSlab& pSlab, unsigned int pZ);
    // The finer slab 2 pZ + 1 follows.
    void beginUpperHalf() { _half = 1; }
    // Filters finer node (pX, pY) of the current finer slab, its brick in slot pSlot of pFiner. False when
    // the coarser level's files failed (reported by them).
    bool addFinerBrick(const LmBrickSlab& pFiner, int pSlot, unsigned int pX, unsigned int pY);
    // Every brick of the whole finer slab pFiner.
    bool addFinerSlab(const LmBrickSlab& pFiner);

private:
    const std::vector<LmDataTypeHandler::VoxelDataType>& _types;
    LmCoarserBrickNumbering _numbering;
    LmBrickSlab* _slab;
    unsigned int _half;
};

} // namespace SlVoxelizer
