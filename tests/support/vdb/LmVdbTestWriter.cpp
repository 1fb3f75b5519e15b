// Writes the OpenVDB files of the reader tests, in a module of its own that the tests load only when they
// write one: OpenVDB's logging library starts threads as soon as it is loaded, and the death tests of the
// test program fork.

#include <tests/Lumarith/SlVoxelizer/LmVdbTestFile.h>

#include <openvdb/openvdb.h>

#include <exception>

namespace LmTest
{

namespace
{
template <typename GridT, typename Make> openvdb::GridBase::Ptr makeGrid(const LmTestGrid& pGrid, Make pMake)
{
    typename GridT::Ptr grid = GridT::create(pMake(pGrid.background, pGrid.background, pGrid.background));
    grid->setName(pGrid.name);
    grid->setTransform(openvdb::math::Transform::createLinearTransform(pGrid.voxelSize));
    typename GridT::Accessor voxels = grid->getAccessor();
    for (const LmTestGrid::Voxel& voxel : pGrid.voxels)
    {
        voxels.setValue(openvdb::Coord(voxel.position[0], voxel.position[1], voxel.position[2]),
                        pMake(voxel.value[0], voxel.value[1], voxel.value[2]));
    }
    return grid;
}
} // namespace

bool writeVdbGrids(const std::string& pPath, const std::vector<LmTestGrid>& pGrids)
{
    try
    {
        openvdb::initialize();
        openvdb::GridPtrVec grids;
        for (const LmTestGrid& grid : pGrids)
        {
            switch (grid.kind)
            {
            case LmTestGrid::eFloat:
                grids.push_back(makeGrid<openvdb::FloatGrid>(grid, [](double pX, double, double)
                                                             { return static_cast<float>(pX); }));
                break;
            case LmTestGrid::eDouble:
                grids.push_back(
                    makeGrid<openvdb::DoubleGrid>(grid, [](double pX, double, double) { return pX; }));
                break;
            case LmTestGrid::eVec3:
                grids.push_back(makeGrid<openvdb::Vec3SGrid>(grid, [](double pX, double pY, double pZ)
                                                             { return openvdb::Vec3s(pX, pY, pZ); }));
                break;
            case LmTestGrid::eInt64:
                grids.push_back(makeGrid<openvdb::Int64Grid>(grid, [](double pX, double, double)
                                                             { return static_cast<openvdb::Int64>(pX); }));
                break;
            }
        }
        openvdb::io::File(pPath).write(grids);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace LmTest

extern "C" __attribute__((visibility("default"))) bool
lmWriteVdbTestFile(const std::string& pPath, const std::vector<LmTest::LmTestGrid>& pGrids)
{
    return LmTest::writeVdbGrids(pPath, pGrids);
}
