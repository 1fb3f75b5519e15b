#include <Lumarith/SlVoxelizer/Implementation/LmCoarserLevelBuilder.h>

#include <algorithm>
#include <numeric>

namespace SlVoxelizer
{

LmCoarserLevelBuilder::LmCoarserLevelBuilder(LmLevelFiles& pCoarse,
                                             const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes)
    : _coarse(pCoarse), _types(pTypes), _channels(pTypes.size()), _filter(pCoarse, _types, false), _half(0)
{
    std::iota(_channels.begin(), _channels.end(), 0u);
}

std::unique_ptr<LmBrickSlab> LmCoarserLevelBuilder::makeSlab() const
{
    return std::unique_ptr<LmBrickSlab>(new LmBrickSlab(_coarse, _channels));
}

bool LmCoarserLevelBuilder::addFinerSlab(const LmBrickSlab& pFiner)
{
    beginFinerSlab(pFiner.getZ());
    return _filter.addFinerSlab(pFiner) && endFinerSlab();
}

void LmCoarserLevelBuilder::beginFinerSlab(unsigned int pZ)
{
    _half = pZ % 2;
    if (_half == 0)
    {
        if (!_building)
        {
            _building = makeSlab();
        }
        _filter.begin(*_building, pZ / 2);
    }
    else
    {
        _filter.beginUpperHalf();
    }
}

bool LmCoarserLevelBuilder::addFinerBrick(const LmBrickSlab& pFiner, int pSlot, unsigned int pX,
                                          unsigned int pY)
{
    return _filter.addFinerBrick(pFiner, pSlot, pX, pY);
}

bool LmCoarserLevelBuilder::endFinerSlab()
{
    return _half == 1 ? shiftSlabs() : _coarse.isValid();
}

bool LmCoarserLevelBuilder::addBuiltSlab(std::unique_ptr<LmBrickSlab> pSlab)
{
    uint32_t first;
    if (!_coarse.takeBrickIndices(static_cast<uint32_t>(pSlab->getBrickCount()), first))
    {
        return false;
    }
    pSlab->rebase(first);
    _building = std::move(pSlab);
    return shiftSlabs();
}

bool LmCoarserLevelBuilder::shiftSlabs()
{
    if (_built && !writeWithBorders(_below.get(), *_built, _building.get()))
    {
        return false;
    }
    std::swap(_below, _built);
    std::swap(_built, _building);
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
