#pragma once
// Fills the one-voxel border of every brick of a level, in one channel, from the interiors of its 26
// neighbours: slab by slab with three whole slabs in memory when they fit the memory budget of the passes,
// otherwise in tiles of node rows that do.

#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>

#include <functional>
#include <vector>

namespace SlVoxelizer
{

class LmBorderPass
{
public:
    // Called once per node row (y, z) of the level, in z, y order, before the row's borders are written.
    typedef std::function<void(unsigned int pY, unsigned int pZ)> RowCallback;

    LmBorderPass(LmLevelFiles& pFiles, unsigned int pChannel, RowCallback pOnRow);

    // False when the files failed (reported by them).
    bool run();

private:
    bool runWholeSlabs();
    bool runTiles();
    // Number of bricks in each node row of slab pZ; all zero outside the level.
    bool countRowBricks(int pZ, std::vector<size_t>& pCounts);
    // End of the tile that starts at row pY0 of a slab, from the brick counts of the slabs below, at and
    // above it: the rows next to a tile are read with it.
    unsigned int tileEnd(unsigned int pY0, const std::vector<size_t>* pCounts[3]) const;

    LmLevelFiles& _files;
    unsigned int _channel;
    RowCallback _onRow;
    unsigned int _resolution;
};

} // namespace SlVoxelizer
