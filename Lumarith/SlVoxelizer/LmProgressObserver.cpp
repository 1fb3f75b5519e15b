#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <iostream>

namespace SlVoxelizer
{

LmProgressObserver::~LmProgressObserver() {}

void LmProgressObserver::onConversionStep(unsigned int pStep)
{
    static const char* const steps[] = {"- [step 1 / 3] - Read data and write voxels...",
                                        "- [step 2 / 3] - Update borders...",
                                        "- [step 3 / 3] - Mipmap pyramid generation..."};
    if (pStep >= 1 && pStep <= 3)
    {
        std::cout << steps[pStep - 1] << std::endl;
    }
}

void LmProgressObserver::onVolumeSlab(unsigned int, unsigned int) {}

void LmProgressObserver::onBordersStart()
{
    std::cout << "LmDataStructureIOHandler::computeBorders()\n";
}

void LmProgressObserver::onBordersRow(unsigned int pY, unsigned int pZ, unsigned int pNodeResolution,
                                      unsigned int pChannel, unsigned int pChannels)
{
    std::cout << "computeBorders - Node : [ "
              << "x"
              << " / " << pY << " / " << pZ << " ] - " << pNodeResolution << " - channel [ " << pChannel
              << " / " << pChannels << " ]\n";
}

void LmProgressObserver::onPyramidLevel(unsigned int pLevel)
{
    std::cout << "SlVoxelizerEngine::mipmap : level : " << pLevel << "\n";
}

void LmProgressObserver::onPyramidRow(unsigned int pLevel, unsigned int pY, unsigned int pZ,
                                      unsigned int pNodeResolution)
{
    std::cout << "mipmap - LEVEL [ " << pLevel << " ] - Node [ "
              << "x"
              << " / " << pY << " / " << pZ << " ] - " << pNodeResolution << "\n";
}

LmProgressObserver& LmProgressObserver::getConsole()
{
    static LmProgressObserver console;
    return console;
}

} // namespace SlVoxelizer
