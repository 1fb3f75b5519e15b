// A program outside the source tree, built against an installed Lumarith: it reaches each library
// through the installed package and headers only.
#include <LmCompute/LmDeviceManager.h>
#include <LmGraphics/LmShaderProgram.h>
#include <Lumarith/Lm.h>
#include <Lumarith/SlCache/LmCacheManagerResources.h>
#include <Lumarith/SlCore/LmVersion.h>
#include <Lumarith/SlStructure/LmReader.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <iostream>

int main()
{
    Lm::initialize();
    const bool compliant = LmCompute::LmDeviceManager::get().initialize();
    SlCache::LmCacheManagerResources::getTempUsageMask1(16);
    SlCache::LmCacheManagerResources::finalize();
    Lm::finalize();
    std::cout << "Lumarith " << SlCore::LmVersion::getVersion() << ", "
              << SlVoxelizer::LmDataTypeHandler::getTypeName(SlVoxelizer::LmDataTypeHandler::eUChar4)
              << std::endl;
    return compliant ? 0 : 1;
}
