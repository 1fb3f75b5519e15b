#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>

#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmPyramidBuilder.h>

namespace SlVoxelizer
{

bool LmDataStructureMipmapGenerator::generateMipmapPyramid(
    const std::string& pFileName, unsigned int pDataResolution,
    const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes)
{
    return generateMipmapPyramid(pFileName, pDataResolution, pDataTypes, nullptr);
}

bool LmDataStructureMipmapGenerator::generateMipmapPyramid(
    const std::string& pFileName, unsigned int pDataResolution,
    const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes, LmProgressObserver* pObserver)
{
    return LmPyramidBuilder(pFileName, LmConversionRoute::forModel(pDataResolution, pDataTypes), pObserver)
        .build();
}

} // namespace SlVoxelizer
