#pragma once
// The 2 × 2 × 2 box filter of the mipmap pyramid, from a child brick of the finer level into its parent brick
// of the coarser level, both of the pyramid's brick width.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

namespace SlVoxelizer
{

class LmBrickFilter
{
public:
    // Averages each 2 × 2 × 2 block of the child's interior into the 4 × 4 × 4 block of the parent's interior
    // that lies over the child, whose corner is pOffset (0 or half the width on each axis).
    static void filterChild(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pChild,
                            unsigned char* pParent, const unsigned int* pOffset);
};

} // namespace SlVoxelizer
