#include <Lumarith/SlVoxelizer/LmVdbVolumeSource.h>

#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>

#include <cstring>
#include <exception>

namespace SlVoxelizer
{

namespace
{
// The grid types read: OpenVDB's standard trees of these value types.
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

// Copies the values of pGrid in pBox, x fastest, to pOut.
template <typename GridT>
void copyValues(const openvdb::GridBase& pGrid, const openvdb::CoordBBox& pBox, unsigned char* pOut)
{
    typedef typename GridT::ValueType Value;
    openvdb::tools::Dense<Value, openvdb::tools::LayoutXYZ> dense(pBox, reinterpret_cast<Value*>(pOut));
    openvdb::tools::copyToDense(static_cast<const GridT&>(pGrid), dense);
}
} // namespace

struct LmVdbVolumeSource::Grid
{
    openvdb::GridBase::Ptr grid;
    openvdb::CoordBBox box;
    LmValueMapping mapping;
    std::vector<unsigned char> values;
};

LmVdbVolumeSource::LmVdbVolumeSource(const std::string& pPath) : LmVolumeSource(pPath), _grid(new Grid()) {}

LmVdbVolumeSource::~LmVdbVolumeSource() {}

std::unique_ptr<LmVdbVolumeSource> LmVdbVolumeSource::open(const std::string& pPath,
                                                           const LmVolumeOptions& pOptions,
                                                           std::string& pProblem,
                                                           LmVolumeOptions::Choice* pMissing)
{
    std::unique_ptr<LmVdbVolumeSource> source(new LmVdbVolumeSource(pPath));
    try
    {
        openvdb::initialize();
        openvdb::io::File file(pPath);
        // Leaf values stay in the file until a copy reaches them.
        file.open(true);
        for (openvdb::io::File::NameIterator name = file.beginName(); name != file.endName(); ++name)
        {
            source->_gridNames.push_back(name.gridName());
        }
        const std::vector<std::string>& names = source->_gridNames;
        std::string gridName = pOptions.gridName;
        if (names.empty())
        {
            pProblem = "the file holds no grid";
            return nullptr;
        }
        if (gridName.empty() && names.size() > 1)
        {
            if (pMissing != nullptr)
            {
                *pMissing = LmVolumeOptions::eGridChoice;
            }
            std::string list;
            for (const std::string& name : names)
            {
                list += (list.empty() ? "" : ", ") + name;
            }
            pProblem = "the file holds " + std::to_string(names.size()) + " grids (" + list + "): choose one";
            return nullptr;
        }
        if (gridName.empty())
        {
            gridName = names.front();
        }
        if (!file.hasGrid(gridName))
        {
            pProblem = "the file holds no grid named '" + gridName + "'";
            return nullptr;
        }
        if (pOptions.volumeIndex > 0)
        {
            pProblem = "volume " + std::to_string(pOptions.volumeIndex) +
                       " does not exist: a grid is one volume (0)";
            return nullptr;
        }
        Grid& grid = *source->_grid;
        grid.grid = file.readGrid(gridName);
        file.close();
        LmValueMapping::SourceType type;
        if (!sourceType(*grid.grid, type, pProblem))
        {
            return nullptr;
        }
        grid.box = grid.grid->evalActiveVoxelBoundingBox();
        const openvdb::Coord dim = grid.box.dim();
        if (grid.box.empty())
        {
            pProblem = "grid '" + gridName + "' has no active voxels";
            return nullptr;
        }
        if (!checkExtent(static_cast<uint64_t>(dim.x()), static_cast<uint64_t>(dim.y()),
                         static_cast<uint64_t>(dim.z()), pProblem))
        {
            return nullptr;
        }
        if (!grid.mapping.configure(type, false, 1.0, 0.0, pOptions, pProblem))
        {
            return nullptr;
        }
        source->setVolume(static_cast<unsigned int>(dim.x()), static_cast<unsigned int>(dim.y()),
                          static_cast<unsigned int>(dim.z()), grid.mapping.getTargetType());
        const openvdb::Vec3d voxel = grid.grid->voxelSize();
        source->setVoxelSpacing(voxel.x(), voxel.y(), voxel.z());
        source->setStoredType(grid.grid->valueType() + " grid '" + gridName + "'");
    }
    catch (const std::exception& error)
    {
        pProblem = std::string("the OpenVDB file cannot be read: ") + error.what();
        return nullptr;
    }
    return source;
}

bool LmVdbVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    Grid& grid = *_grid;
    const openvdb::Coord first = grid.box.min().offsetBy(0, static_cast<int>(pY), static_cast<int>(pZ));
    const openvdb::Coord last =
        first.offsetBy(static_cast<int>(getSize()[0]) - 1, static_cast<int>(pRows) - 1, 0);
    const openvdb::CoordBBox rows(first, last);
    const size_t count = pRows * getSize()[0];
    // Float grids are copied straight into the model's rows, the others through their own values.
    const bool direct = grid.mapping.isIdentity();
    unsigned char* values = pOut;
    if (!direct)
    {
        grid.values.resize(count * LmValueMapping::getSourceByteSize(grid.mapping.getSourceType()));
        values = grid.values.data();
    }
    try
    {
        switch (grid.mapping.getSourceType())
        {
        case LmValueMapping::eFloat32:
            copyValues<openvdb::FloatGrid>(*grid.grid, rows, values);
            break;
        case LmValueMapping::eFloat64:
            copyValues<openvdb::DoubleGrid>(*grid.grid, rows, values);
            break;
        case LmValueMapping::eInt32:
            copyValues<openvdb::Int32Grid>(*grid.grid, rows, values);
            break;
        case LmValueMapping::eVec3Float32:
            copyValues<openvdb::Vec3SGrid>(*grid.grid, rows, values);
            break;
        case LmValueMapping::eVec3Float64:
            copyValues<openvdb::Vec3DGrid>(*grid.grid, rows, values);
            break;
        case LmValueMapping::eVec3Int32:
            copyValues<openvdb::Vec3IGrid>(*grid.grid, rows, values);
            break;
        default:
            return fail("the grid's values cannot be copied");
        }
    }
    catch (const std::exception& error)
    {
        return fail(std::string("the grid's values cannot be read: ") + error.what());
    }
    if (!direct)
    {
        grid.mapping.convert(values, count, pOut);
    }
    return true;
}

} // namespace SlVoxelizer
