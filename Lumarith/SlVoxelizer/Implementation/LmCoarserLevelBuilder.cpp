#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>

#include <algorithm>
#include <numeric>

namespace SlVoxelizer
{

LmCoarserLevelBuilder::LmCoarserLevelBuilder(LmLevelFiles& pCoarse,
                                             const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes)
    : _coarse(pCoarse), _types(pTypes), _channels(pTypes.size())
{
    std::iota(_channels.begin(), _channels.end(), 0u);
}

bool LmCoarserLevelBuilder::fitsInMemory(unsigned int pCoarseResolution, uint64_t pBrickBytes,
                                         uint64_t pFinerSlabBricks, uint64_t pOtherBytes)
{
    const uint64_t coarseBricks =
        std::min(static_cast<uint64_t>(pCoarseResolution) * pCoarseResolution, pFinerSlabBricks);
    return (3 * coarseBricks + pFinerSlabBricks) * pBrickBytes + pOtherBytes <=
           LmBrickSlab::getMemoryBudget();
}

bool LmCoarserLevelBuilder::addFinerSlab(const LmBrickSlab& pFiner)
{
    const unsigned int half = pFiner.getZ() % 2;
    const unsigned int finerResolution = 2 * _coarse.getNodeResolution();
    const unsigned int width = _coarse.getBrickWidth();
    if (half == 0)
    {
        if (!_building)
        {
            _building.reset(new LmBrickSlab(_coarse, _channels));
        }
        _building->clear(pFiner.getZ() / 2);
    }
    for (unsigned int y = 0; y < finerResolution; ++y)
    {
        for (unsigned int x = 0; x < finerResolution; ++x)
        {
            const int child = pFiner.getSlot(x, y);
            if (child < 0)
            {
                continue;
            }
            int parent = _building->getSlot(x / 2, y / 2);
            if (parent < 0 && (parent = _building->allocateBrick(x / 2, y / 2)) < 0)
            {
                return false;
            }
            const unsigned int offset[3] = {(x % 2) * width / 2, (y % 2) * width / 2, half * width / 2};
            for (size_t channel = 0; channel < _channels.size(); ++channel)
            {
                LmBrickFilter::filterChild(_types[channel], pFiner.getBrick(child, channel),
                                           _building->getBrick(parent, channel), offset);
            }
        }
    }
    if (half == 1)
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
