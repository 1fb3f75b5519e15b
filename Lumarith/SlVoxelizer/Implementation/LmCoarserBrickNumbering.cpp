#include <Lumarith/SlVoxelizer/Implementation/LmCoarserBrickNumbering.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

namespace SlVoxelizer
{

LmCoarserBrickNumbering::LmCoarserBrickNumbering(LmLevelFiles& pCoarse, bool pSlabOnly)
    : _coarse(pCoarse), _slabOnly(pSlabOnly), _resolution(pCoarse.getNodeResolution()), _slabBricks(0)
{
}

void LmCoarserBrickNumbering::beginSlab()
{
    _slabBricks = 0;
    _words.assign(static_cast<size_t>(_resolution) * _resolution, LmLevelFormat::cEmptyNode);
}

bool LmCoarserBrickNumbering::addChild(unsigned int pX, unsigned int pY, uint32_t& pParentWord,
                                       bool& pFirstChild)
{
    uint32_t& parent = _words[static_cast<size_t>(pY / 2) * _resolution + pX / 2];
    pFirstChild = LmLevelFormat::isEmpty(parent);
    if (pFirstChild)
    {
        uint32_t index = _slabBricks++;
        if (!_slabOnly && !_coarse.takeBrickIndex(index))
        {
            return false;
        }
        parent = LmLevelFormat::makeNodeWord(index);
    }
    pParentWord = parent;
    return true;
}

} // namespace SlVoxelizer
