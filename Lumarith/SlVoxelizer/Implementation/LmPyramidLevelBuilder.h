#pragma once
// Writes one coarser level of the pyramid from the finer level below it, one coarser z-slab (two finer slabs)
// at a time, the way the route says: in whole slabs with its borders (LmCoarserLevelBuilder), or in tiles of
// coarser node rows, whose borders a border pass fills afterwards; on the route's threads, each coarser slab
// a unit of its own. Coarser bricks are numbered by LmCoarserBrickNumbering, whatever the tiles and threads.

#include <Lumarith/SlVoxelizer/Implementation/LmCoarserBrickNumbering.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace SlVoxelizer
{

class LmBrickSlab;
class LmConversionRoute;
class LmDataStructureIOHandler;
class LmProgressObserver;

class LmPyramidLevelBuilder
{
public:
    // pCoarse: the new level pLevel (all nodes empty) above pFine.
    LmPyramidLevelBuilder(LmDataStructureIOHandler& pFine, LmDataStructureIOHandler& pCoarse,
                          unsigned int pLevel, const LmConversionRoute& pRoute,
                          LmProgressObserver& pProgress);

    // False when the files failed (reported by them).
    bool build();

private:
    // One coarser slab of the tiled build: its numbering, the bricks of its rows and the tiles it was built
    // in.
    struct TiledSlab
    {
        TiledSlab(LmLevelFiles& pCoarse, bool pApart) : numbering(pCoarse, pApart) {}
        LmCoarserBrickNumbering numbering;
        // Added to the numbering's indices: the indices of the slabs before a slab numbered apart.
        uint32_t base = 0;
        std::vector<size_t> fineRowBricks;
        std::vector<size_t> coarseRowBricks;
        std::vector<std::pair<unsigned int, unsigned int>> tiles;
    };

    bool buildWithBorders();
    bool buildWithBordersOnThreads(unsigned int pThreads);
    bool buildTiles();
    bool buildTilesOnThreads(unsigned int pThreads);
    // Numbers the coarser nodes of slab pCoarseZ that have a child with a brick, from the node words of the
    // two finer slabs, and counts the bricks of every row for the tiles.
    bool numberBricks(TiledSlab& pSlab, unsigned int pCoarseZ);
    size_t tileBytes(const TiledSlab& pSlab, unsigned int pCoarseY) const;
    unsigned int tileEnd(const TiledSlab& pSlab, unsigned int pY0) const;
    // Filters rows [pY0, pY1) of coarser slab pCoarseZ from the finer rows under them; reports each finer row
    // as it goes when pReport, else leaves the tile in pSlab.tiles for reportTiles.
    bool buildTile(LmBrickSlab& pFine, LmBrickSlab& pCoarse, TiledSlab& pSlab, unsigned int pCoarseZ,
                   unsigned int pY0, unsigned int pY1, bool pReport);
    void reportTile(unsigned int pCoarseZ, unsigned int pY0, unsigned int pY1, unsigned int pHalf);
    void filterRow(const LmBrickSlab& pFine, LmBrickSlab& pCoarse, unsigned int pY, unsigned int pHalf);

    const LmConversionRoute& _route;
    LmProgressObserver& _progress;
    const std::vector<LmDataTypeHandler::VoxelDataType>& _types;
    std::vector<unsigned int> _channels;
    LmLevelFiles& _fineFiles;
    LmLevelFiles& _coarseFiles;
    unsigned int _level;
    unsigned int _fineResolution;
    unsigned int _coarseResolution;
    // Bytes of one brick of every channel together.
    size_t _brickBytes;
};

} // namespace SlVoxelizer
