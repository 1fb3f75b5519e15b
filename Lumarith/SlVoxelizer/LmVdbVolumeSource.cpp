#include <Lumarith/SlVoxelizer/LmVdbVolumeSource.h>

#include <Lumarith/SlVoxelizer/Implementation/LmVdbGrids.h>
#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace SlVoxelizer
{

namespace
{
// The module beside the library, loaded once and kept for the life of the process (OpenVDB's libraries are
// not made to be unloaded).
LmVdbGrids::Factory loadModule(std::string& pProblem)
{
    static std::once_flag loaded;
    static LmVdbGrids::Factory factory = nullptr;
    static std::string problem;
    std::call_once(
        loaded,
        []()
        {
            Dl_info library;
            if (dladdr(reinterpret_cast<void*>(&loadModule), &library) == 0 || library.dli_fname == nullptr)
            {
                problem = "OpenVDB files cannot be read: the library's own path is unknown";
                return;
            }
            std::string path = library.dli_fname;
            path = path.substr(0, path.find_last_of('/') + 1) + LmVdbGrids::cModuleName;
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr)
            {
                problem = std::string("OpenVDB files cannot be read: ") + dlerror();
                return;
            }
            factory = reinterpret_cast<LmVdbGrids::Factory>(dlsym(module, LmVdbGrids::cEntryPoint));
            if (factory == nullptr)
            {
                problem = "OpenVDB files cannot be read: " + path + " has no " + LmVdbGrids::cEntryPoint;
            }
        });
    pProblem = problem;
    return factory;
}
} // namespace

struct LmVdbVolumeSource::Grid
{
    std::unique_ptr<LmVdbGrids> grids;
    int64_t first[3] = {0, 0, 0};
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
    const LmVdbGrids::Factory factory = loadModule(pProblem);
    if (factory == nullptr)
    {
        return nullptr;
    }
    std::unique_ptr<LmVdbVolumeSource> source(new LmVdbVolumeSource(pPath));
    Grid& grid = *source->_grid;
    grid.grids.reset(factory());
    std::vector<std::string>& names = source->_gridNames;
    if (!grid.grids->open(pPath, names, pProblem))
    {
        return nullptr;
    }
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
    if (std::find(names.begin(), names.end(), gridName) == names.end())
    {
        pProblem = "the file holds no grid named '" + gridName + "'";
        return nullptr;
    }
    if (pOptions.volumeIndex > 0)
    {
        pProblem =
            "volume " + std::to_string(pOptions.volumeIndex) + " does not exist: a grid is one volume (0)";
        return nullptr;
    }
    LmValueMapping::SourceType type;
    uint64_t extent[3];
    double voxelSize[3];
    if (!grid.grids->readGrid(gridName, type, grid.first, extent, voxelSize, pProblem))
    {
        return nullptr;
    }
    if (extent[0] == 0)
    {
        pProblem = "grid '" + gridName + "' has no active voxels";
        return nullptr;
    }
    if (!checkExtent(extent[0], extent[1], extent[2], pProblem) ||
        !grid.mapping.configure(type, false, 1.0, 0.0, pOptions, pProblem))
    {
        return nullptr;
    }
    source->setVolume(static_cast<unsigned int>(extent[0]), static_cast<unsigned int>(extent[1]),
                      static_cast<unsigned int>(extent[2]), grid.mapping.getTargetType());
    source->setVoxelSpacing(voxelSize[0], voxelSize[1], voxelSize[2]);
    source->setStoredType(std::string(LmValueMapping::getSourceTypeName(type)) + " grid '" + gridName + "'");
    return source;
}

bool LmVdbVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    Grid& grid = *_grid;
    const int64_t first[3] = {grid.first[0], grid.first[1] + pY, grid.first[2] + pZ};
    const unsigned int extent[3] = {getSize()[0], static_cast<unsigned int>(pRows), 1};
    // Float grids are copied straight into the model's rows, the others through their own values.
    const bool direct = grid.mapping.isIdentity();
    unsigned char* values = pOut;
    const size_t count = pRows * getSize()[0];
    if (!direct)
    {
        grid.values.resize(count * LmValueMapping::getSourceByteSize(grid.mapping.getSourceType()));
        values = grid.values.data();
    }
    std::string problem;
    if (!grid.grids->copyValues(first, extent, values, problem))
    {
        return fail(problem);
    }
    if (!direct)
    {
        grid.mapping.convert(values, count, pOut);
    }
    return true;
}

} // namespace SlVoxelizer
