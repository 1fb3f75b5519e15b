#pragma once
// The volume of a NIfTI-1 or NIfTI-2 file (.nii, .nii.gz, or a .hdr/.img pair), its header read by
// niftilib; uncompressed voxels are read in place, compressed ones streamed through zlib.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmChosenVolume;

class LUMARITH_EXPORT LmNiftiVolumeSource : public LmVolumeSource
{
public:
    ~LmNiftiVolumeSource() override;

    // Null, with the reason in pProblem, when the header cannot be read, its voxels fit no model, or the
    // options do not fit the file (a 4-D file needs a volume index).
    static std::unique_ptr<LmNiftiVolumeSource> open(const std::string& pPath,
                                                     const LmVolumeOptions& pOptions, std::string& pProblem,
                                                     LmVolumeOptions::Choice* pMissing = nullptr);

    // Volumes the file holds (the product of its dimensions beyond the third).
    long long getVolumeCount() const;

    // Uncompressed voxels are read in place, compressed ones streamed in order.
    bool allowsConcurrentReads() const override;

protected:
    bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) override;

private:
    explicit LmNiftiVolumeSource(const std::string& pPath);

    std::unique_ptr<LmChosenVolume> _volume;
};

} // namespace SlVoxelizer
