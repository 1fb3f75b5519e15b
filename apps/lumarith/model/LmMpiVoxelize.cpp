#include <apps/lumarith/model/LmMpiVoxelize.h>

#include <Lumarith/SlVoxelizer/LmMpiConversion.h>

#include <cstdlib>

namespace LmApp
{

namespace
{
bool sActive = false;

// Open MPI's launcher, or one that follows the process management interface, started this process.
bool launchedByMpi()
{
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
        if (std::getenv(name) != nullptr)
            return true;
    return false;
}
} // namespace

LmMpiVoxelize::LmMpiVoxelize() : _active(false), _rank(0)
{
    if (launchedByMpi() && SlVoxelizer::LmMpiConversion::initialize())
    {
        _active = true;
        _rank = SlVoxelizer::LmMpiConversion::getRank();
        sActive = _rank == 0;
    }
}

LmMpiVoxelize::~LmMpiVoxelize()
{
    if (!_active)
        return;
    if (_rank == 0)
        SlVoxelizer::LmMpiConversion::release();
    sActive = false;
    SlVoxelizer::LmMpiConversion::finalize();
}

int LmMpiVoxelize::serve()
{
    return SlVoxelizer::LmMpiConversion::serve() ? 0 : 1;
}

bool LmMpiVoxelize::isActive()
{
    return sActive;
}

bool LmMpiVoxelize::convert(const SlVoxelizer::LmRAWFileReader& pReader,
                            SlVoxelizer::LmProgressObserver* pObserver, uint64_t& pNonEmptyVoxels)
{
    return SlVoxelizer::LmMpiConversion::run(pReader, pObserver, pNonEmptyVoxels);
}

} // namespace LmApp
