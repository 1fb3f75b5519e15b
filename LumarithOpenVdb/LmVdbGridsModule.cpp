#include <LumarithOpenVdb/LmVdbGridsModule.h>

#include <openvdb/io/File.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/util/logging.h>

#include <exception>

namespace SlVoxelizer
{

namespace
{
// OpenVDB's standard trees of the value types read.
bool sourceType(const openvdb::GridBase& pGrid, LmValueMapping::SourceType& pType, std::string& pProblem)
{
    if (pGrid.isType<openvdb::FloatGrid>())
        pType = LmValueMapping::eFloat32;
    else if (pGrid.isType<openvdb::DoubleGrid>())
        pType = LmValueMapping::eFloat64;
    else if (pGrid.isType<openvdb::Int32Grid>())
        pType = LmValueMapping::eInt32;
    else if (pGrid.isType<openvdb::Vec3SGrid>())
        pType = LmValueMapping::eVec3Float32;
    else if (pGrid.isType<openvdb::Vec3DGrid>())
        pType = LmValueMapping::eVec3Float64;
    else if (pGrid.isType<openvdb::Vec3IGrid>())
        pType = LmValueMapping::eVec3Int32;
    else
    {
        const std::string value = pGrid.valueType();
        const std::string kind = value == "int64" ? " (64-bit integers)" : "";
        const bool known = value == "float" || value == "double" || value == "int32" || value == "vec3s" ||
                           value == "vec3d" || value == "vec3i";
        pProblem =
            known ? "the grid's tree " + pGrid.type() + " is none of OpenVDB's standard trees"
                  : "the grid holds " + value + " values" + kind +
                        ", which no model type keeps (float, double, int32, vec3s, vec3d and vec3i grids are "
                        "read)";
        return false;
    }
    return true;
}

template <typename GridT>
void copyBox(const openvdb::GridBase& pGrid, const openvdb::CoordBBox& pBox, unsigned char* pOut)
{
    typedef typename GridT::ValueType Value;
    openvdb::tools::Dense<Value, openvdb::tools::LayoutXYZ> dense(pBox, reinterpret_cast<Value*>(pOut));
    openvdb::tools::copyToDense(static_cast<const GridT&>(pGrid), dense);
}
} // namespace

bool LmVdbGridsModule::open(const std::string& pPath, std::vector<std::string>& pNames, std::string& pProblem)
{
    try
    {
        // OpenVDB's own log lines would repeat, less clearly, what the reason says.
        openvdb::logging::setLevel(openvdb::logging::Level::Fatal);
        openvdb::initialize();
        _file.reset(new openvdb::io::File(pPath));
        // Leaf values stay in the file until a copy reaches them.
        _file->open(true);
        for (openvdb::io::File::NameIterator name = _file->beginName(); name != _file->endName(); ++name)
        {
            pNames.push_back(name.gridName());
        }
        return true;
    }
    catch (const std::exception& error)
    {
        pProblem = std::string("the OpenVDB file cannot be read: ") + error.what();
        return false;
    }
}

bool LmVdbGridsModule::readGrid(const std::string& pName, LmValueMapping::SourceType& pType, int64_t* pFirst,
                                uint64_t* pExtent, double* pVoxelSize, std::string& pProblem)
{
    try
    {
        _grid = _file->readGrid(pName);
        _file->close();
        if (!sourceType(*_grid, _type, pProblem))
        {
            return false;
        }
        pType = _type;
        const openvdb::CoordBBox box = _grid->evalActiveVoxelBoundingBox();
        for (int axis = 0; axis < 3; ++axis)
        {
            pFirst[axis] = box.empty() ? 0 : box.min()[axis];
            pExtent[axis] = box.empty() ? 0 : static_cast<uint64_t>(box.dim()[axis]);
        }
        const openvdb::Vec3d voxel = _grid->voxelSize();
        for (int axis = 0; axis < 3; ++axis)
        {
            pVoxelSize[axis] = voxel[axis];
        }
        return true;
    }
    catch (const std::exception& error)
    {
        pProblem = std::string("grid '") + pName + "' cannot be read: " + error.what();
        return false;
    }
}

bool LmVdbGridsModule::copyValues(const int64_t* pFirst, const unsigned int* pExtent, unsigned char* pOut,
                                  std::string& pProblem)
{
    const openvdb::Coord first(static_cast<int>(pFirst[0]), static_cast<int>(pFirst[1]),
                               static_cast<int>(pFirst[2]));
    const openvdb::CoordBBox box(first, first.offsetBy(static_cast<int>(pExtent[0]) - 1,
                                                       static_cast<int>(pExtent[1]) - 1,
                                                       static_cast<int>(pExtent[2]) - 1));
    try
    {
        switch (_type)
        {
        case LmValueMapping::eFloat32:
            copyBox<openvdb::FloatGrid>(*_grid, box, pOut);
            return true;
        case LmValueMapping::eFloat64:
            copyBox<openvdb::DoubleGrid>(*_grid, box, pOut);
            return true;
        case LmValueMapping::eInt32:
            copyBox<openvdb::Int32Grid>(*_grid, box, pOut);
            return true;
        case LmValueMapping::eVec3Float32:
            copyBox<openvdb::Vec3SGrid>(*_grid, box, pOut);
            return true;
        case LmValueMapping::eVec3Float64:
            copyBox<openvdb::Vec3DGrid>(*_grid, box, pOut);
            return true;
        case LmValueMapping::eVec3Int32:
            copyBox<openvdb::Vec3IGrid>(*_grid, box, pOut);
            return true;
        default:
            pProblem = "the grid's values cannot be copied";
            return false;
        }
    }
    catch (const std::exception& error)
    {
        pProblem = std::string("the grid's values cannot be read: ") + error.what();
        return false;
    }
}

} // namespace SlVoxelizer

extern "C" __attribute__((visibility("default"))) SlVoxelizer::LmVdbGrids* lmCreateVdbGrids()
{
    return new SlVoxelizer::LmVdbGridsModule();
}
