#include <apps/lumarith/render/LmShellBricks.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstring>

namespace LmApp
{
namespace
{

typedef SlVoxelizer::LmLevelFormat Format;

const uint64_t cNoNode = ~uint64_t(0);

// While the shells are gathered, an empty node's word holds its shell's number under the reserved bit, which
// no word of a well-formed file has.
const uint32_t cShellMark = Format::cReservedBit;

} // namespace

LmShellBricks::LmShellBricks(uint32_t* pWords, unsigned int pLevel, unsigned int pBrickWidth,
                             unsigned int pScalarBytes, uint64_t pBrickCount)
    : _words(pWords), _level(pLevel), _nodesPerAxis(Format::getNodeResolution(pLevel)), _width(pBrickWidth),
      _scalarBytes(pScalarBytes), _brickCount(pBrickCount),
      _brickBytes(Format::getBrickVoxelCount(pBrickWidth) * pScalarBytes), _nodeOfBrick(pBrickCount, cNoNode)
{
    const uint64_t nodes = Format::getNodeCount(pLevel);
    for (uint64_t node = 0; node < nodes; ++node)
        if (!Format::isEmpty(_words[node]) && Format::getBrickIndex(_words[node]) < pBrickCount)
            _nodeOfBrick[Format::getBrickIndex(_words[node])] = node;
}

bool LmShellBricks::addBrick(uint64_t pIndex, const unsigned char* pScalars)
{
    const uint64_t node = pIndex < _brickCount ? _nodeOfBrick[pIndex] : cNoNode;
    if (node == cNoNode)
        return true;
    const int n = static_cast<int>(_nodesPerAxis);
    const int at[3] = {static_cast<int>(node % _nodesPerAxis),
                       static_cast<int>(node / _nodesPerAxis % _nodesPerAxis),
                       static_cast<int>(node / _nodesPerAxis / _nodesPerAxis)};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                const int offset[3] = {dx, dy, dz};
                const int x = at[0] + dx, y = at[1] + dy, z = at[2] + dz;
                if ((dx == 0 && dy == 0 && dz == 0) || x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n)
                    continue;
                const uint64_t beside = Format::getNodeNumber(_nodesPerAxis, x, y, z);
                if ((_words[beside] & Format::cBrickFlag) != 0)
                    continue;
                if (!addBeside(pScalars, beside, offset))
                    return false;
            }
    return true;
}

bool LmShellBricks::addBeside(const unsigned char* pScalars, uint64_t pShell, const int pOffset[3])
{
    // Brick coordinates i of the shell, 0 to W + 1 on an axis, are i + offset W in the brick's: the two
    // overlap on the shell's first two layers after the brick, its last two before it, or all along.
    const unsigned int side = Format::getBrickSide(_width), last = side - 1;
    unsigned int low[3], high[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        low[axis] = pOffset[axis] < 0 ? _width : 0;
        high[axis] = pOffset[axis] > 0 ? 1 : last;
    }
    const uint64_t shift =
        (((uint64_t(int64_t(pOffset[2]) * _width) * side) + uint64_t(int64_t(pOffset[1]) * _width)) * side) +
        uint64_t(int64_t(pOffset[0]) * _width);
    // Only the shell's border takes the brick's voxels: its interior is the empty node's zeros.
    auto forBorder = [&](auto pVisit)
    {
        for (unsigned int k = low[2]; k <= high[2]; ++k)
            for (unsigned int j = low[1]; j <= high[1]; ++j)
                for (unsigned int i = low[0]; i <= high[0]; ++i)
                {
                    if (i != 0 && i != last && j != 0 && j != last && k != 0 && k != last)
                        continue;
                    const uint64_t voxel = (uint64_t(k) * side + j) * side + i;
                    if (!pVisit(voxel, voxel + shift))
                        return;
                }
    };
    bool nonZero = false;
    forBorder(
        [&](uint64_t, uint64_t pFrom)
        {
            for (unsigned int b = 0; b < _scalarBytes; ++b)
                nonZero = nonZero || pScalars[pFrom * _scalarBytes + b] != 0;
            return !nonZero;
        });
    if (!nonZero)
        return true;
    uint32_t& word = _words[pShell];
    if (word == 0)
    {
        if (_brickCount + _shellNodes.size() >= Format::cMaxBricks)
            return false;
        word = cShellMark | static_cast<uint32_t>(_shellNodes.size());
        _shellNodes.push_back(pShell);
        _scalars.resize(_scalars.size() + _brickBytes, 0);
    }
    unsigned char* shell = _scalars.data() + (word & Format::cBrickIndexMask) * _brickBytes;
    forBorder(
        [&](uint64_t pTo, uint64_t pFrom)
        {
            std::memcpy(shell + pTo * _scalarBytes, pScalars + pFrom * _scalarBytes, _scalarBytes);
            return true;
        });
    return true;
}

void LmShellBricks::finish()
{
    for (uint64_t shell = 0; shell < _shellNodes.size(); ++shell)
        _words[_shellNodes[shell]] = Format::makeNodeWord(static_cast<uint32_t>(_brickCount + shell));
    _coarser.assign(_level, std::vector<bool>());
    for (unsigned int level = 0; level < _level; ++level)
    {
        std::vector<bool>& holds = _coarser[level];
        holds.assign(Format::getNodeCount(level), false);
        const unsigned int shift = _level - level, n = Format::getNodeResolution(level);
        for (const uint64_t node : _shellNodes)
        {
            const uint64_t x = node % _nodesPerAxis, y = node / _nodesPerAxis % _nodesPerAxis,
                           z = node / _nodesPerAxis / _nodesPerAxis;
            holds[Format::getNodeNumber(n, uint32_t(x >> shift), uint32_t(y >> shift),
                                        uint32_t(z >> shift))] = true;
        }
    }
}

bool LmShellBricks::holdsShell(unsigned int pLevel, uint64_t pNode) const
{
    return pLevel < _coarser.size() && pNode < _coarser[pLevel].size() && _coarser[pLevel][pNode];
}

} // namespace LmApp
