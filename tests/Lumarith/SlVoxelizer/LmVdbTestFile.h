#pragma once
// OpenVDB files for the reader tests, written with OpenVDB (by the module LmVdbTestWriter, loaded on the
// first file): grids of a few active voxels on a background.

#include <string>
#include <vector>

namespace LmTest
{

struct LmTestGrid
{
    enum Kind
    {
        eFloat,
        eDouble,
        eVec3,
        eInt64
    };
    struct Voxel
    {
        int position[3];
        double value[3]; // one component but for vectors
    };

    std::string name;
    Kind kind = eFloat;
    double background = 0.0;
    double voxelSize = 1.0;
    std::vector<Voxel> voxels;
};

bool writeVdbFile(const std::string& pPath, const std::vector<LmTestGrid>& pGrids);

} // namespace LmTest
