#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBorderPass.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidLevelBuilder.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <iostream>
#include <new>

namespace SlVoxelizer
{

LmPyramidBuilder::LmPyramidBuilder(const std::string& pFileName, const LmConversionRoute& pRoute,
                                   LmProgressObserver* pObserver)
    : _fileName(pFileName), _route(pRoute), _observer(pObserver)
{
}

LmPyramidBuilder::~LmPyramidBuilder() {}

void LmPyramidBuilder::setBuiltLevel(std::unique_ptr<LmDataStructureIOHandler> pLevel)
{
    _builtLevel = std::move(pLevel);
}

bool LmPyramidBuilder::build()
{
    // The slabs report their own allocation failures; this catches the small bookkeeping of the passes.
    try
    {
        return buildLevels();
    }
    catch (const std::bad_alloc&)
    {
        std::cerr
            << "LmDataStructureMipmapGenerator::generateMipmapPyramid : no memory to build the pyramid of '"
            << _fileName << "'" << std::endl;
        return false;
    }
}

bool LmPyramidBuilder::buildLevels()
{
    LmProgressObserver& progress = _observer != nullptr ? *_observer : LmProgressObserver::getConsole();
    const unsigned int brickWidth = _route.getBrickWidth();
    if (_route.getDataResolution() < brickWidth)
    {
        std::cerr << "LmDataStructureMipmapGenerator::generateMipmapPyramid : data resolution "
                  << _route.getDataResolution() << " is below the brick width " << brickWidth
                  << ": the model has no finest level" << std::endl;
        return false;
    }
    const unsigned int finestLevel = _route.getFinestLevel();
    const std::vector<LmDataTypeHandler::VoxelDataType>& types = _route.getDataTypes();

    std::unique_ptr<LmDataStructureIOHandler> finer;
    int level = static_cast<int>(finestLevel) - 1;
    if (_builtLevel && _route.buildsLevelBelowFinest() &&
        _builtLevel->getLevel() == static_cast<unsigned int>(level))
    {
        // Reported as the slab-by-slab build reports it: every finer row in z, y order, then the border
        // pass, which finds the borders filled.
        const unsigned int finerResolution = LmLevelFormat::getNodeResolution(finestLevel);
        progress.onPyramidLevel(static_cast<unsigned int>(level));
        for (unsigned int z = 0; z < finerResolution; ++z)
        {
            for (unsigned int y = 0; y < finerResolution; ++y)
            {
                progress.onPyramidRow(static_cast<unsigned int>(level), y, z, finerResolution);
            }
        }
        _builtLevel->setProgressObserver(_observer);
        LmBorderPass::fillLevel(*_builtLevel, _route, progress);
        finer = std::move(_builtLevel);
        --level;
    }
    else
    {
        finer.reset(new LmDataStructureIOHandler(_fileName, finestLevel, brickWidth, types, false));
    }
    for (; level >= 0 && finer->isValid(); --level)
    {
        progress.onPyramidLevel(static_cast<unsigned int>(level));
        std::unique_ptr<LmDataStructureIOHandler> coarser(new LmDataStructureIOHandler(
            _fileName, static_cast<unsigned int>(level), brickWidth, types, true));
        if (!coarser->isValid() ||
            !LmPyramidLevelBuilder(*finer, *coarser, static_cast<unsigned int>(level), _route, progress)
                 .build())
        {
            return false;
        }
        coarser->setProgressObserver(_observer);
        LmBorderPass::fillLevel(*coarser, _route, progress);
        finer = std::move(coarser);
    }
    return finer->isValid();
}

} // namespace SlVoxelizer
