#pragma once
// Reads a dense little-endian raw volume of X × Y × Z voxels of one channel type (x fastest) and writes it
// as the finest level of a model, padded with zeros to a power-of-two cube.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmValueRange.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmBrickSlab;
class LmCoarserLevelBuilder;
class LmVolumeSource;

class LUMARITH_EXPORT LmRAWFileReader : public LmIRAWFileReader
{
public:
    LmRAWFileReader();
    ~LmRAWFileReader() override;

    // The raw file to read; the model's files are named from getFilename().
    const std::string& getInputFilename() const { return _inputFilename; }
    void setInputFilename(const std::string& pName) { _inputFilename = pName; }

    // Sets the volume's extent and the data resolution to the smallest power of two >= max(X, Y, Z, 8).
    void setVolumeSize(unsigned int pX, unsigned int pY, unsigned int pZ);
    const unsigned int* getVolumeSize() const { return _volumeSize; }

    static unsigned int getPaddedResolution(unsigned int pX, unsigned int pY, unsigned int pZ);

    // Totals of the last conversion's finest level.
    uint64_t getNonEmptyVoxelCount() const { return _nonEmptyVoxels; }
    const LmValueRange& getValueRange() const { return _valueRange; }

protected:
    bool readData() override;
    bool generateMipmapPyramid() override;
    // The volume to convert, of the volume size and data type set: the raw input file here. Null, with a
    // message on stderr, when it cannot be read.
    virtual std::unique_ptr<LmVolumeSource> openSource();

private:
    struct Band;

    bool convert(LmVolumeSource& pInput);
    // Reads pRows voxel rows of every slice of the band of node slab pNodeZ from node row pNodeY0 on, or
    // only the slices that it does not share with the band it holds.
    bool readBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                  size_t pRows) const;
    // Each brick written is filtered into pCoarser as well, unless it is null.
    bool convertBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ, unsigned int pNodeY0,
                     unsigned int pNodeY1, LmBrickSlab& pBricks, std::vector<uint64_t>& pOccupied,
                     LmCoarserLevelBuilder* pCoarser);
    // A builder of the level below the finest, fed the finest slabs as they are written, when whole slabs of
    // both fit the memory budget beside the band of pBandBytes; null otherwise.
    std::unique_ptr<LmCoarserLevelBuilder> startCoarserLevel(size_t pBandRows, size_t pBandBytes);
    uint64_t markOccupiedNodes(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset,
                               size_t pRows, uint64_t* pOccupied) const;

    std::string _inputFilename;
    unsigned int _volumeSize[3];
    uint64_t _nonEmptyVoxels;
    LmValueRange _valueRange;
    std::unique_ptr<LmDataStructureIOHandler> _store;
    // The level below the finest, built with it when whole slabs fit the memory budget, for the pyramid.
    std::unique_ptr<LmDataStructureIOHandler> _coarserStore;
};

} // namespace SlVoxelizer
