#pragma once
// The volume of a multi-page TIFF stack, read by libtiff: every page is a slice, all pages of one size and
// one sample layout; a slice's rows are decoded one strip or one row of tiles at a time.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmTiffVolumeSource : public LmVolumeSource
{
public:
    ~LmTiffVolumeSource() override;

    // Null, with the reason in pProblem, when the file cannot be read, its pages differ, or their samples
    // fit no model.
    static std::unique_ptr<LmTiffVolumeSource> open(const std::string& pPath, const LmVolumeOptions& pOptions,
                                                    std::string& pProblem);

protected:
    bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) override;

private:
    struct Pages;

    explicit LmTiffVolumeSource(const std::string& pPath);

    std::unique_ptr<Pages> _pages;
};

} // namespace SlVoxelizer
