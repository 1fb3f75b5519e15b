#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

namespace SlVoxelizer
{

LmCoarserSlabFilter::LmCoarserSlabFilter(LmLevelFiles& pCoarse,
                                         const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes,
                                         bool pApart)
    : _types(pTypes), _numbering(pCoarse, pApart), _slab(nullptr), _half(0)
{
}

void LmCoarserSlabFilter::begin(LmBrickSlab& pSlab, unsigned int pZ)
{
    _slab = &pSlab;
    _half = 0;
    _slab->clear(pZ);
    _numbering.beginSlab();
}

bool LmCoarserSlabFilter::addFinerBrick(const LmBrickSlab& pFiner, int pSlot, unsigned int pX,
                                        unsigned int pY)
{
    uint32_t word;
    bool firstChild;
    if (!_numbering.addChild(pX, pY, word, firstChild))
    {
        return false;
    }
    const int parent = firstChild ? _slab->addBrick(pX / 2, pY / 2, LmLevelFormat::getBrickIndex(word))
                                  : _slab->getSlot(pX / 2, pY / 2);
    if (parent < 0)
    {
        return false;
    }
    LmBrickFilter::filterChildNode(_types, pFiner, pSlot, pX, pY, _half, *_slab, parent);
    return true;
}

bool LmCoarserSlabFilter::addFinerSlab(const LmBrickSlab& pFiner)
{
    const unsigned int finerResolution = pFiner.getResolution();
    for (unsigned int y = 0; y < finerResolution; ++y)
    {
        for (unsigned int x = 0; x < finerResolution; ++x)
        {
            const int slot = pFiner.getSlot(x, y);
            if (slot >= 0 && !addFinerBrick(pFiner, slot, x, y))
            {
                return false;
            }
        }
    }
    return true;
}

} // namespace SlVoxelizer
