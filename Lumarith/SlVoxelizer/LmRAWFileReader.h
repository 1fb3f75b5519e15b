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
class LmLevelFiles;
class LmCoarserLevelBuilder;
class LmCoarserSlabFilter;
class LmRawBandConverter;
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
    // Bands of node rows of the raw volume, every brick written whole with its borders.
    LmConversionRoute planConversionRoute() const override;
    // The volume to convert, of the volume size and data type set: the raw input file here. Null, with a
    // message on stderr, when it cannot be read.
    virtual std::unique_ptr<LmVolumeSource> openSource();

private:
    bool convert(LmVolumeSource& pInput);
    bool convertOnThisThread(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                             LmCoarserLevelBuilder* pCoarser);
    bool convertOnThreads(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                          LmCoarserLevelBuilder* pCoarser, unsigned int pThreads);
    // A builder of the level below the finest, fed the finest slabs as they are written, when the route
    // builds that level in step 1; null otherwise.
    std::unique_ptr<LmCoarserLevelBuilder> startCoarserLevel();

    std::string _inputFilename;
    unsigned int _volumeSize[3];
    uint64_t _nonEmptyVoxels;
    LmValueRange _valueRange;
    std::unique_ptr<LmDataStructureIOHandler> _store;
    // The level below the finest, built with it when the route says so, for the pyramid.
    std::unique_ptr<LmDataStructureIOHandler> _coarserStore;
};

} // namespace SlVoxelizer
