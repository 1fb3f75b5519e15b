#pragma once
// Fills the one-voxel border of every brick of a level, in one channel, from the interiors of its 26
// neighbours: slab by slab with three whole slabs in memory, or in tiles of node rows, as the conversion's
// route says.

#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>

#include <functional>
#include <vector>

namespace SlVoxelizer
{

class LmConversionRoute;
class LmDataStructureIOHandler;
class LmProgressObserver;

class LmBorderPass
{
public:
    // Called once per node row (y, z) of the level, in z, y order, before the row's borders are written.
    typedef std::function<void(unsigned int pY, unsigned int pZ)> RowCallback;

    LmBorderPass(LmLevelFiles& pFiles, unsigned int pChannel, RowCallback pOnRow,
                 const LmConversionRoute& pRoute);

    // The borders of every channel of the store's level, reported to pProgress: what computeBorders does.
    // Failures are reported by the level's files.
    static void fillLevel(LmDataStructureIOHandler& pStore, const LmConversionRoute& pRoute,
                          LmProgressObserver& pProgress);

    // False when the files failed (reported by them).
    bool run();

private:
    bool runWholeSlabs();
    bool runWholeSlabsOnThreads(unsigned int pThreads);
    bool runTiles();
    // Number of bricks in each node row of slab pZ; all zero outside the level.
    bool countRowBricks(int pZ, std::vector<size_t>& pCounts);
    // End of the tile that starts at row pY0 of a slab, from the brick counts of the slabs below, at and
    // above it: the rows next to a tile are read with it.
    unsigned int tileEnd(unsigned int pY0, const std::vector<size_t>* pCounts[3]) const;

    LmLevelFiles& _files;
    unsigned int _channel;
    RowCallback _onRow;
    const LmConversionRoute& _route;
    unsigned int _resolution;
};

} // namespace SlVoxelizer
