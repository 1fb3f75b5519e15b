#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <numeric>

namespace SlVoxelizer
{

LmCoarserLevelBuilder::LmCoarserLevelBuilder(LmLevelFiles& pCoarse,
                                             const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes)
    : _coarse(pCoarse), _types(pTypes), _channels(pTypes.size()), _numbering(pCoarse), _half(0)
{
    std::iota(_channels.begin(), _channels.end(), 0u);
}

bool LmCoarserLevelBuilder::addFinerSlab(const LmBrickSlab& pFiner)
{
    beginFinerSlab(pFiner.getZ());
    const unsigned int finerResolution = 2 * _coarse.getNodeResolution();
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
    return endFinerSlab();
}

void LmCoarserLevelBuilder::beginFinerSlab(unsigned int pZ)
{
    _half = pZ % 2;
    if (_half == 0)
    {
        if (!_building)
        {
            _building.reset(new LmBrickSlab(_coarse, _channels));
        }
        _building->clear(pZ / 2);
        _numbering.beginSlab();
    }
}

bool LmCoarserLevelBuilder::addFinerBrick(const LmBrickSlab& pFiner, int pSlot, unsigned int pX,
                                          unsigned int pY)
{
    uint32_t word;
    bool firstChild;
    if (!_numbering.addChild(pX, pY, word, firstChild))
    {
        return false;
    }
    const int parent = firstChild ? _building->addBrick(pX / 2, pY / 2, LmLevelFormat::getBrickIndex(word))
                                  : _building->getSlot(pX / 2, pY / 2);
    if (parent < 0)
    {
        return false;
    }
    LmBrickFilter::filterChildNode(_types, pFiner, pSlot, pX, pY, _half, *_building, parent);
    return true;
}

bool LmCoarserLevelBuilder::endFinerSlab()
{
    if (_half == 1)
    {
        // The slab before the one just built has both its neighbours now.
        if (_built && !writeWithBorders(_below.get(), *_built, _building.get()))
        {
            return false;
        }
        std::swap(_below, _built);
        std::swap(_built, _building);
    }
    return _coarse.isValid();
}

bool LmCoarserLevelBuilder::finish()
{
    if (_built && !writeWithBorders(_below.get(), *_built, nullptr))
    {
        return false;
    }
    _built.reset();
    _below.reset();
    _building.reset();
    for (size_t channel = 0; channel < _channels.size(); ++channel)
    {
        _coarse.markBordersFilled(channel);
    }
    return _coarse.isValid();
}

bool LmCoarserLevelBuilder::writeWithBorders(const LmBrickSlab* pBelow, LmBrickSlab& pSlab,
                                             const LmBrickSlab* pAbove)
{
    for (size_t channel = 0; channel < _channels.size(); ++channel)
    {
        pSlab.fillBorders(pBelow, pAbove, channel);
    }
    return pSlab.write(true);
}

} // namespace SlVoxelizer
