#pragma once
// Converts a raw volume into finest-level bricks in bands of node rows: each band of input (the voxel rows
// of a few node rows of one node slab, with the one voxel around them) gives its non-empty nodes their
// bricks whole, borders included, as windows of the volume. The raw reader converts through it, on one
// thread or on many, and so does each rank of a conversion across MPI ranks, over its own node slabs.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmBrickSlab;
class LmCoarserSlabFilter;
class LmLevelFiles;
class LmVolumeSource;

class LmRawBandConverter
{
public:
    struct FreeDeleter
    {
        void operator()(unsigned char* pData) const { std::free(pData); }
    };
    // The input around the node rows [nodeY0, nodeY0 + rows) of one node slab z: W + 2 slices, slice s
    // holding volume slice W z - 1 + s, each with the rows' voxel rows and the one row on each side, row r
    // being volume row W nodeY0 - 1 + r; whatever lies outside the volume is zero.
    struct Band
    {
        std::unique_ptr<unsigned char, FreeDeleter> data;
        unsigned char* slices[LmLevelFormat::getBrickSide(LmLevelFormat::cDefaultBrickWidth)];
        size_t sliceBytes;
        // What the slices hold, so that the band of the next slab takes the two slices it shares with this
        // one.
        bool held;
        unsigned int nodeZ;
        unsigned int nodeY0;
        size_t rows;
    };

    // What one thread of a conversion on several threads holds: its band of input and the bricks of its
    // unit, numbered from 0: those of a band of node rows, or, when the level below the finest is built
    // with it, those of the two finest slabs under one coarser slab and of that coarser slab.
    struct Unit
    {
        Band band;
        std::vector<uint64_t> occupied;
        std::unique_ptr<LmBrickSlab> finest[2];
        std::unique_ptr<LmBrickSlab> coarser;
        std::unique_ptr<LmCoarserSlabFilter> filter;
        uint64_t nonEmptyVoxels = 0;
    };

    // A volume of pVolumeSize (X, Y, Z) voxels of pType, named pInputName in messages.
    LmRawBandConverter(const unsigned int* pVolumeSize, LmDataTypeHandler::VoxelDataType pType,
                       const std::string& pInputName);

    // A band of input of slices of pSliceBytes; no memory is reported as a failure of pFiles.
    bool allocateBand(Band& pBand, size_t pSliceBytes, LmLevelFiles& pFiles) const;
    // Gives the nodes of rows [pNodeY0, pNodeY1) of slab pNodeZ that hold a non-zero voxel their bricks in
    // pBricks, which holds those rows at least. Each brick made is filtered into pCoarser as well, unless it
    // is null. With pApart the bricks are numbered from 0 in pBricks, else from the files' counter. Adds the
    // band's non-empty voxels to pNonEmptyVoxels. pOccupied holds a word per node of a row. Safe on several
    // threads at once, each with bands and slabs of its own, when the input allows concurrent reads.
    bool convertBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                     unsigned int pNodeY1, LmBrickSlab& pBricks, std::vector<uint64_t>& pOccupied,
                     LmCoarserSlabFilter* pCoarser, bool pApart, uint64_t& pNonEmptyVoxels) const;
    // The unit of a conversion that builds the level below the finest with it: finest slabs 2 pCoarserZ and
    // 2 pCoarserZ + 1, whole, in bands of pBandRows node rows, into pLower and pUpper, every brick filtered
    // into pCoarser, made coarser slab pCoarserZ through pFilter; every slab numbered from 0.
    bool convertCoarserUnit(LmVolumeSource& pInput, Band& pBand, unsigned int pCoarserZ,
                            unsigned int pBandRows, LmBrickSlab& pLower, LmBrickSlab& pUpper,
                            std::vector<uint64_t>& pOccupied, LmCoarserSlabFilter& pFilter,
                            LmBrickSlab& pCoarser, uint64_t& pNonEmptyVoxels) const;
    // Adds to pNodes the nodes of rows [pNodeY0, pNodeY1) of slab pNodeZ that hold a non-zero voxel, which
    // convertBand would give bricks, reading only their interiors into the band.
    bool countBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                   unsigned int pNodeY1, std::vector<uint64_t>& pOccupied, uint64_t& pNodes) const;

private:
    // Reads pRows voxel rows of every slice of the band of node slab pNodeZ from node row pNodeY0 on, or
    // only the slices that it does not share with the band it holds.
    bool readBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                  size_t pRows) const;
    uint64_t markOccupiedNodes(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset,
                               size_t pRows, uint64_t* pOccupied) const;
    // Slices of the volume in slab pNodeZ, and voxel rows of node rows [pNodeY0, pNodeY1) in it.
    size_t slabSlices(unsigned int pNodeZ) const;
    size_t bandRows(unsigned int pNodeY0, unsigned int pNodeY1) const;

    unsigned int _volumeSize[3];
    LmDataTypeHandler::VoxelDataType _dataType;
    std::string _inputFilename;
};

} // namespace SlVoxelizer
