#pragma once
// One z-slab of a level (its N × N node words) with the bricks of its non-empty nodes for a set of
// channels, read and written in runs of consecutive bricks. Whole-level passes (border filling, the
// mipmap pyramid, raw volume conversion) work slab by slab through it instead of node by node.

#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace SlVoxelizer
{

class LmBrickSlab
{
public:
    // The files must hold every earlier write: a store's current node is written back by editLevelFiles().
    LmBrickSlab(LmLevelFiles& pFiles, const std::vector<unsigned int>& pChannels);
    ~LmBrickSlab();

    LmBrickSlab(const LmBrickSlab&) = delete;
    LmBrickSlab& operator=(const LmBrickSlab&) = delete;

    // Reads the node words of slab pZ and the bricks of its non-empty nodes; false when the store failed.
    bool read(unsigned int pZ);
    // Makes slab pZ a slab of empty nodes, without touching the files.
    void clear(unsigned int pZ);
    // Gives node (x, y) the store's next brick index, zero-filled in every channel; returns its slot.
    int allocateBrick(unsigned int pX, unsigned int pY);
    // Writes the bricks (and, when pNodes, the node words) back to the files.
    bool write(bool pNodes);

    // Slot of node (x, y)'s brick, or -1 when the node is empty.
    int getSlot(unsigned int pX, unsigned int pY) const { return _slots[pY * _resolution + pX]; }
    // Brick of a slot in the pChannelIndex-th channel of the slab.
    unsigned char* getBrick(int pSlot, size_t pChannelIndex)
    {
        return _bricks[pChannelIndex] + static_cast<size_t>(pSlot) * _brickBytes[pChannelIndex];
    }
    const unsigned char* getBrick(int pSlot, size_t pChannelIndex) const
    {
        return _bricks[pChannelIndex] + static_cast<size_t>(pSlot) * _brickBytes[pChannelIndex];
    }

    // Fills the borders of this slab's bricks in one channel from their 26 neighbours' interiors; pBelow
    // and pAbove are the slabs z - 1 and z + 1 (null outside the level).
    void fillBorders(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex);

private:
    void reserve(size_t pCount);
    template <size_t VoxelBytes>
    void fillBordersOf(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex);
    // Reads or writes the bricks of every run of consecutive brick indices, channel by channel.
    bool transferBricks(bool pWrite);
    // Calls pVisit(first brick index, first slot, count) for every run of consecutive brick indices.
    template <typename Visit> bool forEachRun(Visit pVisit);

    LmLevelFiles& _files;
    std::vector<unsigned int> _channels;
    std::vector<size_t> _brickBytes;
    unsigned int _resolution;
    unsigned int _z;
    std::vector<unsigned int> _words;
    std::vector<int> _slots;
    // Brick index of each slot; slots are kept in ascending brick-index order.
    std::vector<unsigned int> _order;
    std::vector<unsigned char*> _bricks;
    size_t _capacity;
};

} // namespace SlVoxelizer
