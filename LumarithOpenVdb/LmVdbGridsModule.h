#pragma once
// Reads the grids of an OpenVDB file with OpenVDB, for the library's grid reader (see LmVdbGrids): the file's
// grid names, one grid's value type, active box and voxel size, and boxes of its values copied out dense.

#include <Lumarith/SlVoxelizer/Implementation/LmVdbGrids.h>

#include <openvdb/openvdb.h>

#include <memory>

namespace SlVoxelizer
{

class LmVdbGridsModule : public LmVdbGrids
{
public:
    bool open(const std::string& pPath, std::vector<std::string>& pNames, std::string& pProblem) override;
    bool readGrid(const std::string& pName, LmValueMapping::SourceType& pType, int64_t* pFirst,
                  uint64_t* pExtent, double* pVoxelSize, std::string& pProblem) override;
    bool copyValues(const int64_t* pFirst, const unsigned int* pExtent, unsigned char* pOut,
                    std::string& pProblem) override;

private:
    std::unique_ptr<openvdb::io::File> _file;
    openvdb::GridBase::Ptr _grid;
    LmValueMapping::SourceType _type = LmValueMapping::eFloat32;
};

} // namespace SlVoxelizer
