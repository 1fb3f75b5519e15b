#pragma once
// The numbering of a coarser level's bricks: a coarser node takes the level's next brick index when its first
// child with a brick is met in the z, y, x scan of the finer level below it. Every builder of a pyramid level
// numbers its bricks through it, one coarser slab (the two finer slabs under it) at a time.

#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>

#include <cstdint>
#include <vector>

namespace SlVoxelizer
{

class LmCoarserBrickNumbering
{
public:
    // pCoarse: the files of the coarser level, whose counter hands out the indices, or, with pSlabOnly, which
    // only give the level's geometry: the bricks of each slab are then numbered from 0, for a slab built
    // apart that takes its place among the others later (LmBrickSlab::rebase), in the same order.
    explicit LmCoarserBrickNumbering(LmLevelFiles& pCoarse, bool pSlabOnly = false);

    // Starts the next coarser slab, all of its nodes empty; its two finer slabs follow in z order, each
    // scanned in y, x order.
    void beginSlab();
    // The finer node (pX, pY) of the finer slab being scanned has a brick: pParentWord is its parent's node
    // word, and pFirstChild tells whether the parent took its brick index just now. False (reported by the
    // files) when the level holds the largest number of bricks already.
    bool addChild(unsigned int pX, unsigned int pY, uint32_t& pParentWord, bool& pFirstChild);

    // Node words of the coarser slab, x fastest.
    const std::vector<uint32_t>& getWords() const { return _words; }

private:
    LmLevelFiles& _coarse;
    bool _slabOnly;
    unsigned int _resolution;
    // Bricks numbered in the slab.
    uint32_t _slabBricks;
    std::vector<uint32_t> _words;
};

} // namespace SlVoxelizer
