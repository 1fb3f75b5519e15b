#pragma once
// A model level built in host memory from a volume given voxel by voxel, as the ray caster reads it: node
// words of the level and of every coarser one, and bordered bricks whose borders hold the volume's
// neighbouring voxels (0 outside the volume), as the voxelizer's border pass leaves them. Sparse: a node
// whose voxels are all 0 is empty, and gets the shell that the device model's load gives such a node beside
// non-zero voxels (LmShellBricks); dense: every node has a brick. The stand-in's device memory is host
// memory, so the caster reads these arrays directly.

#include <apps/lumarith/render/LmEmptyDistances.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmShellBricks.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace LmTest
{

template <typename T> struct LmScalarTypeOf;
template <> struct LmScalarTypeOf<uint8_t>
{
    static constexpr LmApp::LmScalarType value = LmApp::eScalarUInt8;
};
template <> struct LmScalarTypeOf<float>
{
    static constexpr LmApp::LmScalarType value = LmApp::eScalarFloat;
};

template <typename T> class LmHostScene
{
public:
    typedef std::function<T(int, int, int)> Volume;

    // The level pLevel of a volume of (2^pLevel x pBrickWidth)³ voxels; pVoxel(x, y, z) is called for
    // positions inside it only.
    LmHostScene(unsigned int pLevel, unsigned int pBrickWidth, const Volume& pVoxel, bool pDense)
        : _level(pLevel), _width(pBrickWidth), _nodes(pLevel + 1)
    {
        const int n = 1 << pLevel, w = static_cast<int>(pBrickWidth), side = w + 2, resolution = n * w;
        auto voxel = [&](int pX, int pY, int pZ)
        {
            const bool inside =
                pX >= 0 && pY >= 0 && pZ >= 0 && pX < resolution && pY < resolution && pZ < resolution;
            return inside ? pVoxel(pX, pY, pZ) : T(0);
        };
        for (unsigned int l = 0; l <= pLevel; ++l)
            _nodes[l].assign(size_t(1) << (3 * l), 0u);
        std::vector<T> brick(size_t(side) * side * side);
        uint32_t bricks = 0;
        for (int nz = 0; nz < n; ++nz)
            for (int ny = 0; ny < n; ++ny)
                for (int nx = 0; nx < n; ++nx)
                {
                    bool interior = false;
                    for (int k = 0; k < side; ++k)
                        for (int j = 0; j < side; ++j)
                            for (int i = 0; i < side; ++i)
                            {
                                const T value = voxel(nx * w + i - 1, ny * w + j - 1, nz * w + k - 1);
                                brick[(size_t(k) * side + j) * side + i] = value;
                                const bool border = i == 0 || j == 0 || k == 0 || i == side - 1 ||
                                                    j == side - 1 || k == side - 1;
                                interior = interior || (!border && value != T(0));
                            }
                    if (!interior && !pDense)
                        continue;
                    _bricks.insert(_bricks.end(), brick.begin(), brick.end());
                    // A node with a brick has one in every coarser level too.
                    for (unsigned int l = 0; l <= pLevel; ++l)
                    {
                        const int shift = static_cast<int>(pLevel - l), m = 1 << l;
                        const size_t index =
                            (size_t(nz >> shift) * m + size_t(ny >> shift)) * m + size_t(nx >> shift);
                        _nodes[l][index] = l == pLevel ? (0x40000000u | bricks) : 0x40000000u;
                    }
                    ++bricks;
                }
        LmApp::LmShellBricks shells(_nodes[pLevel].data(), pLevel, pBrickWidth, sizeof(T), bricks);
        const size_t brickVoxels = size_t(side) * side * side;
        for (uint32_t b = 0; b < bricks; ++b)
            shells.addBrick(b, reinterpret_cast<const unsigned char*>(&_bricks[b * brickVoxels]));
        shells.finish();
        if (shells.count() != 0)
        {
            _bricks.resize(_bricks.size() + shells.scalars().size() / sizeof(T));
            std::memcpy(_bricks.data() + size_t(bricks) * brickVoxels, shells.scalars().data(),
                        shells.scalars().size());
        }
        for (unsigned int l = 0; l < pLevel; ++l)
            for (size_t node = 0; node < _nodes[l].size(); ++node)
                if (shells.holdsShell(l, node))
                    _nodes[l][node] = 0x40000000u;
        _shells = shells.count();
        _emptyDistances = LmApp::LmEmptyDistances::compute(_nodes[pLevel].data(), pLevel);
    }

    // The volume's bricks, without the shells.
    uint64_t brickCount() const
    {
        const uint64_t side = _width + 2;
        return _bricks.size() / (side * side * side) - _shells;
    }
    uint64_t shellCount() const { return _shells; }

    // The scene with the transfer function of pPoints in a table of pEntries entries, whose opacities hold
    // for one voxel of a level pFinerLevels finer than this one.
    LmApp::LmRayCastScene scene(const std::vector<LmApp::LmControlPoint>& pPoints,
                                unsigned int pFinerLevels = 0, unsigned int pEntries = 1024)
    {
        _table.resize(pEntries);
        LmApp::LmTransferFunctionText::tabulate(pPoints, _table.data(), pEntries);
        LmApp::LmRayCastScene scene = {};
        for (unsigned int l = 0; l <= _level; ++l)
            scene.nodes[l] = _nodes[l].data();
        scene.level = _level;
        scene.brickWidth = _width;
        scene.bricks = _bricks.data();
        scene.scalarType = LmScalarTypeOf<T>::value;
        scene.opacityExponent = static_cast<float>(1u << pFinerLevels);
        scene.transfer = _table.data();
        scene.transferEntries = pEntries;
        scene.emptyDistances = _emptyDistances.empty() ? nullptr : _emptyDistances.data();
        return scene;
    }

private:
    unsigned int _level;
    unsigned int _width;
    std::vector<std::vector<uint32_t>> _nodes;
    std::vector<T> _bricks;
    uint64_t _shells = 0;
    std::vector<uint8_t> _emptyDistances;
    std::vector<float4> _table;
};

} // namespace LmTest
