#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <iostream>
#include <vector>

namespace SlVoxelizer
{

LmIRAWFileReader::LmIRAWFileReader()
    : _dataResolution(0), _mode(eDefaultMode), _dataType(LmDataTypeHandler::eUChar),
      _dataStructureIOHandler(nullptr), _progressObserver(nullptr)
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

bool LmIRAWFileReader::read()
{
    if (_dataResolution < 8)
    {
        std::cerr << "LmIRAWFileReader::read : data resolution " << _dataResolution
                  << " is below the brick width 8: the model has no finest level" << std::endl;
        return false;
    }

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
    _dataStructureIOHandler->computeBorders();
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
    const std::vector<LmDataTypeHandler::VoxelDataType> dataTypes(1, getDataType());
    return LmDataStructureMipmapGenerator::generateMipmapPyramid(getFilename(), getDataResolution(),
                                                                 dataTypes, _progressObserver);
}

} // namespace SlVoxelizer
