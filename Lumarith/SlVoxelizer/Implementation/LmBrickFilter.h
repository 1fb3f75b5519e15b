#pragma once
// The 2 × 2 × 2 box filter of the mipmap pyramid, from a child brick of the finer level into its parent brick
// of the coarser level, both of the pyramid's brick width.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <vector>

namespace SlVoxelizer
{

class LmBrickSlab;

class LmBrickFilter
{
public:
    // Averages each 2 × 2 × 2 block of the child's interior into the 4 × 4 × 4 block of the parent's interior
    // that lies over the child, whose corner is pOffset (0 or half the width on each axis).
    static void filterChild(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pChild,
                            unsigned char* pParent, const unsigned int* pOffset);

    // Filters every channel of finer node (pX, pY) of slab pFiner, its brick in slot pChildSlot, into the
    // brick of its parent in slot pParentSlot of pCoarser; pHalf is the finer slab's half (0 or 1) of the
    // coarser slab.
    static void filterChildNode(const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes,
                                const LmBrickSlab& pFiner, int pChildSlot, unsigned int pX, unsigned int pY,
                                unsigned int pHalf, LmBrickSlab& pCoarser, int pParentSlot);
};

} // namespace SlVoxelizer
