#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <iostream>
#include <vector>

namespace SlVoxelizer
{

LmIRAWFileReader::LmIRAWFileReader()
    : _dataResolution(0), _mode(eDefaultMode), _dataType(LmDataTypeHandler::eUChar),
      _dataStructureIOHandler(nullptr)
{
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

    std::cout << "- [step 1 / 3] - Read data and write voxels..." << std::endl;
    const bool dataRead = readData();
    if (!dataRead)
    {
        std::cerr << "LmIRAWFileReader::read : reading the data of '" << _filename << "' failed" << std::endl;
    }

    std::cout << "- [step 2 / 3] - Update borders..." << std::endl;
    if (_dataStructureIOHandler == nullptr)
    {
        std::cerr << "LmIRAWFileReader::read : no finest level was written, its borders cannot be updated"
                  << std::endl;
        return false;
    }
    _dataStructureIOHandler->computeBorders();
    // The pyramid reopens the finest level through a store of its own: the cached node must be on disk.
    _dataStructureIOHandler->flush();
    if (!_dataStructureIOHandler->isValid())
    {
        return false;
    }

    std::cout << "- [step 3 / 3] - Mipmap pyramid generation..." << std::endl;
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
                                                                 dataTypes);
}

} // namespace SlVoxelizer
