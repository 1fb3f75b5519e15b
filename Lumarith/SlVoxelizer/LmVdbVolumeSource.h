#pragma once
// The volume of one grid of an OpenVDB file, read by OpenVDB (through the module LumarithOpenVdb, loaded on
// the first grid file): the grid's active bounding box is the volume, and voxels inside it that are not
// active hold the grid's background. Rows are copied out of the sparse grid as they are asked for; the grid's
// leaves are loaded from the file as the copies reach them.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmVdbVolumeSource : public LmVolumeSource
{
public:
    ~LmVdbVolumeSource() override;

    // The grid named in pOptions, or the file's only grid. Null, with the reason in pProblem, when the file
    // cannot be read, holds several grids and none is named, or the grid's values fit no model.
    static std::unique_ptr<LmVdbVolumeSource> open(const std::string& pPath, const LmVolumeOptions& pOptions,
                                                   std::string& pProblem,
                                                   LmVolumeOptions::Choice* pMissing = nullptr);

    // The grids of the file, in file order (known once open got past the file's header).
    const std::vector<std::string>& getGridNames() const { return _gridNames; }

protected:
    bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) override;

private:
    struct Grid;

    explicit LmVdbVolumeSource(const std::string& pPath);

    std::unique_ptr<Grid> _grid;
    std::vector<std::string> _gridNames;
};

} // namespace SlVoxelizer
