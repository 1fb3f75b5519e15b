#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>

#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
// Page-aligned buffers let large reads and writes go straight between the page cache and memory.
const size_t cAlignment = 4096;

unsigned char* allocateAligned(size_t pBytes)
{
    const size_t rounded = (std::max<size_t>(pBytes, 1) + cAlignment - 1) / cAlignment * cAlignment;
    void* data = std::aligned_alloc(cAlignment, rounded);
    if (data == nullptr)
    {
        throw std::bad_alloc();
    }
    return static_cast<unsigned char*>(data);
}
} // namespace

LmBrickSlab::LmBrickSlab(LmLevelFiles& pFiles, const std::vector<unsigned int>& pChannels)
    : _files(pFiles), _channels(pChannels), _resolution(pFiles.getNodeResolution()), _z(0),
      _words(static_cast<size_t>(_resolution) * _resolution, 0), _slots(_words.size(), -1), _capacity(0)
{
    for (unsigned int channel : _channels)
    {
        _brickBytes.push_back(_files.getBrickBytes(channel));
        _bricks.push_back(nullptr);
    }
}

LmBrickSlab::~LmBrickSlab()
{
    for (unsigned char* bricks : _bricks)
    {
        std::free(bricks);
    }
}

void LmBrickSlab::reserve(size_t pCount)
{
    if (pCount <= _capacity)
    {
        return;
    }
    const size_t capacity = std::max(pCount, _capacity * 2);
    for (size_t index = 0; index < _bricks.size(); ++index)
    {
        unsigned char* grown = allocateAligned(capacity * _brickBytes[index]);
        if (_bricks[index] != nullptr)
        {
            std::memcpy(grown, _bricks[index], _order.size() * _brickBytes[index]);
            std::free(_bricks[index]);
        }
        _bricks[index] = grown;
    }
    _capacity = capacity;
}

void LmBrickSlab::clear(unsigned int pZ)
{
    _z = pZ;
    std::fill(_words.begin(), _words.end(), LmLevelFormat::cEmptyNode);
    std::fill(_slots.begin(), _slots.end(), -1);
    _order.clear();
}

int LmBrickSlab::allocateBrick(unsigned int pX, unsigned int pY)
{
    uint32_t index;
    if (!_files.takeBrickIndex(index))
    {
        return -1;
    }
    reserve(_order.size() + 1);
    const int slot = static_cast<int>(_order.size());
    _order.push_back(index);
    _words[pY * _resolution + pX] = LmLevelFormat::makeNodeWord(index);
    _slots[pY * _resolution + pX] = slot;
    for (size_t channel = 0; channel < _bricks.size(); ++channel)
    {
        std::memset(getBrick(slot, channel), 0, _brickBytes[channel]);
    }
    return slot;
}

template <typename Visit> bool LmBrickSlab::forEachRun(Visit pVisit)
{
    size_t first = 0;
    while (first < _order.size() && _files.isValid())
    {
        size_t last = first + 1;
        while (last < _order.size() && _order[last] == _order[last - 1] + 1)
        {
            ++last;
        }
        pVisit(_order[first], first, last - first);
        first = last;
    }
    return _files.isValid();
}

bool LmBrickSlab::read(unsigned int pZ)
{
    clear(pZ);
    if (!_files.readNodes(static_cast<uint64_t>(_words.size()) * pZ, _words.data(), _words.size()))
    {
        std::fill(_words.begin(), _words.end(), LmLevelFormat::cEmptyNode);
        return false;
    }

    std::vector<unsigned int> nodes;
    for (unsigned int node = 0; node < _words.size(); ++node)
    {
        if (!LmLevelFormat::isEmpty(_words[node]))
        {
            nodes.push_back(node);
        }
    }
    std::stable_sort(
        nodes.begin(), nodes.end(),
        [this](unsigned int pA, unsigned int pB)
        { return LmLevelFormat::getBrickIndex(_words[pA]) < LmLevelFormat::getBrickIndex(_words[pB]); });
    reserve(nodes.size());
    for (unsigned int node : nodes)
    {
        _slots[node] = static_cast<int>(_order.size());
        _order.push_back(LmLevelFormat::getBrickIndex(_words[node]));
    }

    return transferBricks(false);
}

bool LmBrickSlab::write(bool pNodes)
{
    if (pNodes)
    {
        _files.writeNodes(static_cast<uint64_t>(_words.size()) * _z, _words.data(), _words.size());
    }
    return transferBricks(true);
}

bool LmBrickSlab::transferBricks(bool pWrite)
{
    return forEachRun(
        [this, pWrite](unsigned int pIndex, size_t pSlot, size_t pCount)
        {
            for (size_t channel = 0; channel < _channels.size(); ++channel)
            {
                unsigned char* bricks = getBrick(static_cast<int>(pSlot), channel);
                pWrite ? _files.writeBricks(_channels[channel], pIndex, bricks, pCount)
                       : _files.readBricks(_channels[channel], pIndex, bricks, pCount);
            }
        });
}

namespace
{
// Along one axis, a neighbour at offset -1 gives its last interior layer to layer 0 of the border, one at +1
// its first interior layer to layer W + 1, and one at 0 its whole interior range.
struct AxisRange
{
    unsigned int target;
    unsigned int source;
    unsigned int length;
};

AxisRange axisRange(int pOffset, unsigned int pWidth)
{
    if (pOffset < 0)
    {
        return {0, pWidth, 1};
    }
    if (pOffset > 0)
    {
        return {pWidth + 1, 1, 1};
    }
    return {1, 1, pWidth};
}
} // namespace

// Copies the region of one neighbour's interior that faces the target brick into the target's border.
// The voxel size is a compile-time constant so that the many copies of one to eight voxels stay inline.
// A FixedWidth other than 0 lets the usual brick width unroll; 0 takes pWidth at run time.
template <size_t VoxelBytes, unsigned int FixedWidth>
void copyNeighbourRegion(unsigned char* pTarget, const unsigned char* pSource, int pDx, int pDy, int pDz,
                         unsigned int pWidth)
{
    const unsigned int width = FixedWidth != 0 ? FixedWidth : pWidth;
    const size_t side = width + 2;
    const AxisRange rx = axisRange(pDx, width);
    const AxisRange ry = axisRange(pDy, width);
    const AxisRange rz = axisRange(pDz, width);
    const size_t rowBytes = rx.length * VoxelBytes;
    for (unsigned int k = 0; k < rz.length; ++k)
    {
        for (unsigned int j = 0; j < ry.length; ++j)
        {
            const size_t to = ((rz.target + k) * side + ry.target + j) * side + rx.target;
            const size_t from = ((rz.source + k) * side + ry.source + j) * side + rx.source;
            if (rx.length == 1)
            {
                std::memcpy(pTarget + to * VoxelBytes, pSource + from * VoxelBytes, VoxelBytes);
            }
            else
            {
                copyVoxelBytes(pTarget + to * VoxelBytes, pSource + from * VoxelBytes, rowBytes);
            }
        }
    }
}

template <size_t VoxelBytes>
void LmBrickSlab::fillBordersOf(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex)
{
    const unsigned int width = _files.getBrickWidth();
    const int resolution = static_cast<int>(_resolution);
    for (int y = 0; y < resolution; ++y)
    {
        for (int x = 0; x < resolution; ++x)
        {
            const int slot = getSlot(x, y);
            if (slot < 0)
            {
                continue;
            }
            unsigned char* target = getBrick(slot, pChannelIndex);
            for (int dz = -1; dz <= 1; ++dz)
            {
                const LmBrickSlab* slab = dz < 0 ? pBelow : (dz > 0 ? pAbove : this);
                for (int dy = -1; dy <= 1 && slab != nullptr; ++dy)
                {
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int nx = x + dx;
                        const int ny = y + dy;
                        if ((dx == 0 && dy == 0 && dz == 0) || nx < 0 || ny < 0 || nx >= resolution ||
                            ny >= resolution)
                        {
                            continue;
                        }
                        const int neighbourSlot = slab->getSlot(nx, ny);
                        if (neighbourSlot >= 0)
                        {
                            const unsigned char* source = slab->getBrick(neighbourSlot, pChannelIndex);
                            if (width == 8)
                            {
                                copyNeighbourRegion<VoxelBytes, 8>(target, source, dx, dy, dz, width);
                            }
                            else
                            {
                                copyNeighbourRegion<VoxelBytes, 0>(target, source, dx, dy, dz, width);
                            }
                        }
                    }
                }
            }
        }
    }
}

void LmBrickSlab::fillBorders(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex)
{
    switch (_brickBytes[pChannelIndex] / _files.getBrickSize())
    {
    case 1:
        return fillBordersOf<1>(pBelow, pAbove, pChannelIndex);
    case 2:
        return fillBordersOf<2>(pBelow, pAbove, pChannelIndex);
    case 4:
        return fillBordersOf<4>(pBelow, pAbove, pChannelIndex);
    default:
        return fillBordersOf<16>(pBelow, pAbove, pChannelIndex);
    }
}

} // namespace SlVoxelizer
