#pragma once
// The volume options of a test whose file values pLow to pHigh span the whole of the model's type pType.

#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

namespace LmTest
{

inline SlVoxelizer::LmVolumeOptions rangedOptions(SlVoxelizer::LmDataTypeHandler::VoxelDataType pType,
                                                  double pLow, double pHigh)
{
    SlVoxelizer::LmVolumeOptions options;
    options.hasType = true;
    options.type = pType;
    options.hasRange = true;
    options.rangeMin = pLow;
    options.rangeMax = pHigh;
    return options;
}

} // namespace LmTest
