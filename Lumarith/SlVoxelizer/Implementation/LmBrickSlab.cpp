#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>

#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace SlVoxelizer
{

#if defined(__SANITIZE_THREAD__)
#define LM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LM_THREAD_SANITIZER 1
#endif
#endif
#ifndef LM_THREAD_SANITIZER
#define LM_THREAD_SANITIZER 0
#endif

namespace
{
// Page-aligned buffers let large reads and writes go straight between the page cache and memory. They are
// mapped directly: the heap keeps large freed blocks that the next, slightly larger slab cannot reuse, so a
// pass would hold several slabs' worth of memory.
const size_t cAlignment = 4096;

size_t roundedSize(size_t pBytes)
{
    return (std::max<size_t>(pBytes, 1) + cAlignment - 1) / cAlignment * cAlignment;
}

// A mapping of pBytes that keeps the pages and contents of pData, a mapping of pOldBytes (or null): only the
// added pages are new, so a buffer that grows slab after slab does not fault in and zero its memory again.
// Null when there is no memory, pData then unchanged.
unsigned char* growMapping(unsigned char* pData, size_t pOldBytes, size_t pBytes)
{
#if LM_THREAD_SANITIZER
    // ThreadSanitizer does not follow a mapping that mremap moves, and would take the next mapping at the old
    // address for the old one: the buffer grows by a copy instead.
    void* data =
        mmap(nullptr, roundedSize(pBytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data != MAP_FAILED && pData != nullptr)
    {
        std::memcpy(data, pData, pOldBytes);
        munmap(pData, roundedSize(pOldBytes));
    }
#else
    void* data = pData != nullptr ? mremap(pData, roundedSize(pOldBytes), roundedSize(pBytes), MREMAP_MAYMOVE)
                                  : mmap(nullptr, roundedSize(pBytes), PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
    return data != MAP_FAILED ? static_cast<unsigned char*>(data) : nullptr;
}

void release(unsigned char* pData, size_t pBytes)
{
    if (pData != nullptr)
    {
        munmap(pData, roundedSize(pBytes));
    }
}
} // namespace

LmBrickSlab::LmBrickSlab(LmLevelFiles& pFiles, const std::vector<unsigned int>& pChannels)
    : _files(pFiles), _channels(pChannels), _resolution(pFiles.getNodeResolution()), _z(0), _y0(0), _y1(0),
      _capacity(0)
{
    for (unsigned int channel : _channels)
    {
        _brickBytes.push_back(_files.getBrickBytes(channel));
        _bricks.push_back(nullptr);
        _allocated.push_back(0);
    }
}

LmBrickSlab::~LmBrickSlab()
{
    for (size_t index = 0; index < _bricks.size(); ++index)
    {
        release(_bricks[index], _allocated[index]);
    }
}

bool LmBrickSlab::reserve(size_t pCount)
{
    if (pCount <= _capacity)
    {
        return true;
    }
    // Growing one brick at a time doubles; with no brick held exactly pCount are taken, so that the buffers
    // follow the largest slab rather than double past it.
    const size_t capacity = !_order.empty() ? std::max(pCount, _capacity * 2) : pCount;
    for (size_t index = 0; index < _bricks.size(); ++index)
    {
        const size_t bytes = capacity * _brickBytes[index];
        unsigned char* grown = growMapping(_bricks[index], _allocated[index], bytes);
        if (grown == nullptr)
        {
            _files.fail("no memory for " + std::to_string(capacity) + " bricks of " +
                        std::to_string(_brickBytes[index]) + " bytes of '" + _files.getNodeFileName() + "'");
            return false;
        }
        _bricks[index] = grown;
        _allocated[index] = bytes;
    }
    _capacity = capacity;
    return true;
}

void LmBrickSlab::clear(unsigned int pZ, unsigned int pY0, unsigned int pY1)
{
    _z = pZ;
    _y0 = pY0;
    _y1 = std::max(pY0, pY1);
    const size_t nodes = static_cast<size_t>(_y1 - _y0) * _resolution;
    _words.assign(nodes, LmLevelFormat::cEmptyNode);
    _slots.assign(nodes, -1);
    _order.clear();
    _rows.clear();
}

int LmBrickSlab::addBrick(unsigned int pX, unsigned int pY, uint32_t pIndex, bool pZeroFill)
{
    if (!reserve(_order.size() + 1))
    {
        return -1;
    }
    const int slot = static_cast<int>(_order.size());
    const size_t node = static_cast<size_t>(pY - _y0) * _resolution + pX;
    _order.push_back(pIndex);
    _rows.push_back(pY);
    _words[node] = LmLevelFormat::makeNodeWord(pIndex);
    _slots[node] = slot;
    for (size_t channel = 0; channel < _bricks.size() && pZeroFill; ++channel)
    {
        std::memset(getBrick(slot, channel), 0, _brickBytes[channel]);
    }
    return slot;
}

int LmBrickSlab::allocateBrick(unsigned int pX, unsigned int pY, bool pZeroFill)
{
    // Memory first: a brick index once taken is a brick the files must hold.
    uint32_t index;
    if (!reserve(_order.size() + 1) || !_files.takeBrickIndex(index))
    {
        return -1;
    }
    return addBrick(pX, pY, index, pZeroFill);
}

bool LmBrickSlab::read(unsigned int pZ, unsigned int pY0, unsigned int pY1)
{
    clear(pZ, pY0, pY1);
    const uint64_t first = LmLevelFormat::getNodeNumber(_resolution, 0, _y0, pZ);
    if (!_words.empty() && !_files.readNodesAt(first, _words.data(), _words.size()))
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
    if (!reserve(nodes.size()))
    {
        return false;
    }
    for (unsigned int node : nodes)
    {
        _slots[node] = static_cast<int>(_order.size());
        _order.push_back(LmLevelFormat::getBrickIndex(_words[node]));
        _rows.push_back(_y0 + node / _resolution);
    }
    return transferBricks(eRead, _y0, _y1);
}

void LmBrickSlab::rebase(uint32_t pBase)
{
    for (uint32_t& index : _order)
    {
        index += pBase;
    }
    for (uint32_t& word : _words)
    {
        if (!LmLevelFormat::isEmpty(word))
        {
            word = LmLevelFormat::makeNodeWord(LmLevelFormat::getBrickIndex(word) + pBase);
        }
    }
}

bool LmBrickSlab::write(bool pNodes, unsigned int pY0, unsigned int pY1)
{
    if (pNodes && pY1 > pY0)
    {
        const uint64_t first = LmLevelFormat::getNodeNumber(_resolution, 0, pY0, _z);
        _files.writeNodes(first, _words.data() + static_cast<size_t>(pY0 - _y0) * _resolution,
                          static_cast<size_t>(pY1 - pY0) * _resolution);
    }
    return transferBricks(eWrite, pY0, pY1);
}

bool LmBrickSlab::writeAt(bool pNodes)
{
    if (pNodes && _y1 > _y0)
    {
        const uint64_t first = LmLevelFormat::getNodeNumber(_resolution, 0, _y0, _z);
        _files.writeNodesAt(first, _words.data(), _words.size());
    }
    return transferBricks(eWriteAt, _y0, _y1);
}

bool LmBrickSlab::transferBricks(Transfer pTransfer, unsigned int pY0, unsigned int pY1)
{
    auto wanted = [&](size_t pSlot) { return _rows[pSlot] >= pY0 && _rows[pSlot] < pY1; };
    size_t first = 0;
    while (first < _order.size() && _files.isValid())
    {
        if (!wanted(first))
        {
            ++first;
            continue;
        }
        size_t last = first + 1;
        while (last < _order.size() && wanted(last) && _order[last] == _order[last - 1] + 1)
        {
            ++last;
        }
        for (size_t channel = 0; channel < _channels.size(); ++channel)
        {
            unsigned char* bricks = getBrick(static_cast<int>(first), channel);
            switch (pTransfer)
            {
            case eRead:
                _files.readBricksAt(_channels[channel], _order[first], bricks, last - first);
                break;
            case eWrite:
                _files.writeBricks(_channels[channel], _order[first], bricks, last - first);
                break;
            case eWriteAt:
                _files.writeBricksAt(_channels[channel], _order[first], bricks, last - first);
                break;
            }
        }
        first = last;
    }
    return _files.isValid();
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

constexpr AxisRange axisRange(int pOffset, unsigned int pWidth)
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
template <size_t VoxelBytes>
void copyNeighbourRegion(unsigned char* pTarget, const unsigned char* pSource, int pDx, int pDy, int pDz,
                         unsigned int pWidth)
{
    const AxisRange rx = axisRange(pDx, pWidth);
    const AxisRange ry = axisRange(pDy, pWidth);
    const AxisRange rz = axisRange(pDz, pWidth);
    const size_t rowBytes = rx.length * VoxelBytes;
    for (unsigned int k = 0; k < rz.length; ++k)
    {
        for (unsigned int j = 0; j < ry.length; ++j)
        {
            const size_t to =
                LmLevelFormat::getVoxelNumberInBrick(pWidth, rx.target, ry.target + j, rz.target + k);
            const size_t from =
                LmLevelFormat::getVoxelNumberInBrick(pWidth, rx.source, ry.source + j, rz.source + k);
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

// The same copy from each of the 26 neighbours of a brick of the usual width, with the width and the
// offsets as compile-time constants: every loop bound and position is known, and a copy becomes straight
// loads and stores.
typedef void (*NeighbourCopy)(unsigned char* pTarget, const unsigned char* pSource);
const unsigned int cUsualWidth = LmLevelFormat::cDefaultBrickWidth;

template <size_t VoxelBytes, size_t Offsets>
void copyFromNeighbour(unsigned char* pTarget, const unsigned char* pSource)
{
    constexpr AxisRange rx = axisRange(int(Offsets % 3) - 1, cUsualWidth);
    constexpr AxisRange ry = axisRange(int(Offsets / 3 % 3) - 1, cUsualWidth);
    constexpr AxisRange rz = axisRange(int(Offsets / 9) - 1, cUsualWidth);
    for (unsigned int k = 0; k < rz.length; ++k)
    {
        for (unsigned int j = 0; j < ry.length; ++j)
        {
            const size_t to =
                LmLevelFormat::getVoxelNumberInBrick(cUsualWidth, rx.target, ry.target + j, rz.target + k);
            const size_t from =
                LmLevelFormat::getVoxelNumberInBrick(cUsualWidth, rx.source, ry.source + j, rz.source + k);
            std::memcpy(pTarget + to * VoxelBytes, pSource + from * VoxelBytes, rx.length * VoxelBytes);
        }
    }
}

template <size_t VoxelBytes, size_t... Offsets>
constexpr std::array<NeighbourCopy, 27> neighbourCopies(std::index_sequence<Offsets...>)
{
    return {{&copyFromNeighbour<VoxelBytes, Offsets>...}};
}

template <size_t VoxelBytes>
void LmBrickSlab::fillBordersOf(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex,
                                unsigned int pY0, unsigned int pY1)
{
    static constexpr std::array<NeighbourCopy, 27> usualCopies =
        neighbourCopies<VoxelBytes>(std::make_index_sequence<27>());
    const unsigned int width = _files.getBrickWidth();
    const int resolution = static_cast<int>(_resolution);
    for (int y = static_cast<int>(pY0); y < static_cast<int>(pY1); ++y)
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
                            if (width == cUsualWidth)
                            {
                                usualCopies[(dz + 1) * 9 + (dy + 1) * 3 + dx + 1](target, source);
                            }
                            else
                            {
                                copyNeighbourRegion<VoxelBytes>(target, source, dx, dy, dz, width);
                            }
                        }
                    }
                }
            }
        }
    }
}

void LmBrickSlab::fillBorders(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex,
                              unsigned int pY0, unsigned int pY1)
{
    switch (_brickBytes[pChannelIndex] / _files.getBrickSize())
    {
    case 1:
        return fillBordersOf<1>(pBelow, pAbove, pChannelIndex, pY0, pY1);
    case 2:
        return fillBordersOf<2>(pBelow, pAbove, pChannelIndex, pY0, pY1);
    case 4:
        return fillBordersOf<4>(pBelow, pAbove, pChannelIndex, pY0, pY1);
    default:
        return fillBordersOf<16>(pBelow, pAbove, pChannelIndex, pY0, pY1);
    }
}

} // namespace SlVoxelizer
