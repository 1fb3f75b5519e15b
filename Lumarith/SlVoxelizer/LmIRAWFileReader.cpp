#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBorderPass.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <iostream>
#include <vector>

namespace SlVoxelizer
{

LmIRAWFileReader::LmIRAWFileReader()
    : _dataResolution(0), _mode(eDefaultMode), _dataType(LmDataTypeHandler::eUChar),
      _dataStructureIOHandler(nullptr), _progressObserver(nullptr), _threadCount(0)
{
}

LmProgressObserver& LmIRAWFileReader::getProgress() const
{
    return _progressObserver != nullptr ? *_progressObserver : LmProgressObserver::getConsole();
}

LmIRAWFileReader::~LmIRAWFileReader() {}

unsigned int LmIRAWFileReader::getFinestLevel(unsigned int pDataResolution)
{
    return LmLevelFormat::getFinestLevel(pDataResolution, LmLevelFormat::cDefaultBrickWidth);
}

LmConversionRoute LmIRAWFileReader::planConversionRoute() const
{
    const unsigned int cube[3] = {_dataResolution, _dataResolution, _dataResolution};
    return LmConversionRoute(LmConversionRoute::eStore, cube, _dataResolution, {_dataType},
                             LmLevelFormat::cDefaultBrickWidth, _threadCount);
}

const LmConversionRoute& LmIRAWFileReader::getConversionRoute()
{
    if (!_route)
    {
        _route = std::make_shared<const LmConversionRoute>(planConversionRoute());
    }
    return *_route;
}

bool LmIRAWFileReader::read()
{
    const unsigned int brickWidth = LmLevelFormat::cDefaultBrickWidth;
    if (_dataResolution < brickWidth)
    {
        std::cerr << "LmIRAWFileReader::read : data resolution " << _dataResolution
                  << " is below the brick width " << brickWidth << ": the model has no finest level"
                  << std::endl;
        return false;
    }

    // The route is decided once, before the steps that follow it.
    _route.reset();
    const LmConversionRoute& route = getConversionRoute();
    LmProgressObserver& progress = getProgress();
    progress.onConversionStep(1);
    const bool dataRead = readData();
    if (!dataRead)
    {
        std::cerr << "LmIRAWFileReader::read : reading the data of '" << _filename << "' failed" << std::endl;
    }

    progress.onConversionStep(2);
    if (_dataStructureIOHandler == nullptr)
    {
        std::cerr << "LmIRAWFileReader::read : no finest level was written, its borders cannot be updated"
                  << std::endl;
        return false;
    }
    _dataStructureIOHandler->setProgressObserver(_progressObserver);
    LmBorderPass::fillLevel(*_dataStructureIOHandler, route, progress);
    // The pyramid reopens the finest level through a store of its own: the cached node must be on disk.
    _dataStructureIOHandler->flush();
    if (!_dataStructureIOHandler->isValid())
    {
        return false;
    }

    progress.onConversionStep(3);
    return generateMipmapPyramid() && dataRead;
}

bool LmIRAWFileReader::readData()
{
    return false;
}

bool LmIRAWFileReader::generateMipmapPyramid()
{
    return LmPyramidBuilder(getFilename(), getConversionRoute(), _progressObserver).build();
}

} // namespace SlVoxelizer
