#pragma once
// Which way a conversion goes, decided in one place from the volume, the voxel types, the brick width and the
// memory budget of the whole-level passes: how step 1 writes the finest level (one node at a time through the
// store, or the raw volume in bands of node rows: whole slabs or tiles), whether its bricks come with their
// borders and with the level below the finest, and how the border and pyramid passes hold each level (whole
// slabs or tiles of node rows), and on how many threads the passes over whole slabs run. A pass over a level
// written already asks with that level's brick count.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmConversionRoute
{
public:
    typedef LmDataTypeHandler::VoxelDataType VoxelDataType;

    // Who writes the finest level in step 1.
    enum Writer
    {
        eStore,   // a reader's readData (or an application before the pyramid), through the store
        eRawBands // the raw volume reader, in bands of node rows, every brick whole with its borders
    };
    // How a pass holds a level in memory.
    enum Holding
    {
        eOneNode,   // one current node with its bricks (the store)
        eTiles,     // tiles of consecutive node rows of a slab, one row at the least
        eWholeSlabs // whole node slabs
    };

    // A volume of pVolumeSize (X, Y, Z) voxels padded to a cube of pDataResolution, of one channel per type,
    // converted on pThreads threads (0: every core the process may run on).
    LmConversionRoute(Writer pWriter, const unsigned int* pVolumeSize, unsigned int pDataResolution,
                      const std::vector<VoxelDataType>& pTypes,
                      unsigned int pBrickWidth = LmLevelFormat::cDefaultBrickWidth,
                      unsigned int pThreads = 1);
    // A model whose finest level of pDataResolution voxels per axis was written through the store.
    static LmConversionRoute forModel(unsigned int pDataResolution, const std::vector<VoxelDataType>& pTypes,
                                      unsigned int pBrickWidth = LmLevelFormat::cDefaultBrickWidth,
                                      unsigned int pThreads = 1);

    // Bytes that the bricks (and the raw input band) of one pass may take together; a route is decided with
    // the budget of its construction. Tests lower it to reach the tiles; 0 restores the default.
    static void setMemoryBudget(size_t pBytes);
    size_t getMemoryBudget() const { return _memoryBudget; }
    bool fitsMemoryBudget(uint64_t pBytes) const { return pBytes <= _memoryBudget; }

    unsigned int getDataResolution() const { return _dataResolution; }
    unsigned int getFinestLevel() const { return _finestLevel; }
    unsigned int getBrickWidth() const { return _brickWidth; }
    // Threads of a pass that reads pBytes of input or bricks: one for every so many bytes (16 MiB), at least
    // 1 and at most getThreadCount(); 1 runs the pass on the calling thread alone. Small passes gain less
    // from threads than starting them and mapping their memory costs.
    unsigned int getThreadCountFor(uint64_t pBytes) const;
    // The bytes of a pass per thread; tests lower them to run small passes on threads; 0 restores the
    // default.
    static void setThreadGrain(size_t pBytes);
    // Threads of the passes, at most. A thread holds at most the memory
    // budget's worth of input and bricks, twice that in a raw conversion that builds the level below the
    // finest (the bricks of two finest slabs and of the coarser slab over them); the calling thread holds the
    // budget's worth more.
    unsigned int getThreadCount() const { return _threads; }
    const std::vector<VoxelDataType>& getDataTypes() const { return _types; }

    // Step 1.
    Writer getWriter() const { return _writer; }
    Holding getConversionHolding() const;
    // Node rows of one band of the raw conversion (the finest level's node resolution for whole slabs) and
    // the bytes of one slice of its input: the band's voxel rows and the one row on each side.
    unsigned int getBandRows() const { return _bandRows; }
    size_t getBandSliceBytes() const { return _bandSliceBytes; }
    // The same for the band each thread of a conversion on several threads reads: at most a few node rows,
    // whatever the route, since each thread holds one while the slabs it fills may be whole.
    unsigned int getThreadBandRows() const { return _threadBandRows; }
    size_t getThreadBandSliceBytes() const { return _threadBandSliceBytes; }
    // The raw conversion writes every brick whole, border included: the finest level's border pass then has
    // nothing to change.
    bool writesFinestBorders() const { return _writer == eRawBands; }
    // Step 1 filters every finest slab into the level below as well, with its borders, so that the pyramid
    // starts one level further down.
    bool buildsLevelBelowFinest() const { return _buildsLevelBelowFinest; }

    // The border pass over one channel of level pLevel, which holds pBrickCount bricks of pBrickBytes bytes.
    Holding getBorderHolding(unsigned int pLevel, uint64_t pBrickBytes, uint64_t pBrickCount) const;
    // Level pLevel of the pyramid, built from the level below, which holds pFinerBrickCount bricks of
    // pBrickBytes bytes (all channels): in whole slabs with its borders, or in tiles and then a border pass.
    Holding getPyramidHolding(unsigned int pLevel, uint64_t pBrickBytes, uint64_t pFinerBrickCount) const;

private:
    // Three coarser slabs of a level of pCoarseResolution nodes per axis and one finer slab of
    // pFinerSlabBricks bricks of pBrickBytes, beside pOtherBytes: a coarser slab holds at most as many bricks
    // as a finer one.
    bool slabsFit(unsigned int pCoarseResolution, uint64_t pBrickBytes, uint64_t pFinerSlabBricks,
                  uint64_t pOtherBytes) const;
    void planRawBands(unsigned int pSizeX);

    Writer _writer;
    unsigned int _dataResolution;
    unsigned int _finestLevel;
    unsigned int _brickWidth;
    std::vector<VoxelDataType> _types;
    size_t _memoryBudget;
    unsigned int _threads;
    size_t _threadGrain;
    unsigned int _bandRows;
    size_t _bandSliceBytes;
    unsigned int _threadBandRows;
    size_t _threadBandSliceBytes;
    bool _buildsLevelBelowFinest;
};

} // namespace SlVoxelizer
