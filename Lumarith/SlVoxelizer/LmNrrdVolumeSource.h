#pragma once
// The volume of a NRRD file (.nrrd, or a .nhdr header with its data file), the header read by teem; raw
// voxel data is read in place, gzip-encoded data streamed through zlib.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmChosenVolume;

class LUMARITH_EXPORT LmNrrdVolumeSource : public LmVolumeSource
{
public:
    ~LmNrrdVolumeSource() override;

    // Null, with the reason in pProblem, when the header cannot be read, its voxels or encoding fit no model,
    // or the options do not fit the file (a file of several volumes needs a volume index).
    static std::unique_ptr<LmNrrdVolumeSource> open(const std::string& pPath, const LmVolumeOptions& pOptions,
                                                    std::string& pProblem,
                                                    LmVolumeOptions::Choice* pMissing = nullptr);

    // Volumes the file holds (the product of the axes after the three spatial ones).
    long long getVolumeCount() const;

    // Uncompressed voxels are read in place, compressed ones streamed in order.
    bool allowsConcurrentReads() const override;

protected:
    bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) override;

private:
    explicit LmNrrdVolumeSource(const std::string& pPath);

    std::unique_ptr<LmChosenVolume> _volume;
};

} // namespace SlVoxelizer
