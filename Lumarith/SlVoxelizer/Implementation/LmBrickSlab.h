#pragma once
// Node rows of one z-slab of a level (all of them, or a tile of consecutive rows) with the bricks of their
// non-empty nodes for a set of channels, read and written in runs of consecutive bricks. Whole-level passes
// (border filling, the mipmap pyramid, raw volume conversion) work slab by slab through it instead of node
// by node, in tiles of rows where whole slabs would not fit the memory budget (see LmConversionRoute).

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

    // Reads the node words of rows [pY0, pY1) of slab pZ and the bricks of their non-empty nodes; false when
    // the files failed (or no memory was left for the bricks, which is reported as a failure of the files).
    // Slabs of the same files may read on several threads at once, beside one that writes.
    bool read(unsigned int pZ, unsigned int pY0, unsigned int pY1);
    bool read(unsigned int pZ) { return read(pZ, 0, _resolution); }
    // Makes rows [pY0, pY1) of slab pZ rows of empty nodes, without touching the files.
    void clear(unsigned int pZ, unsigned int pY0, unsigned int pY1);
    void clear(unsigned int pZ) { clear(pZ, 0, _resolution); }
    // Gives node (x, y) the files' next brick index, zero-filled in every channel unless the caller writes
    // every byte of it; returns its slot, or -1 (reported) when no index or no memory is left.
    int allocateBrick(unsigned int pX, unsigned int pY, bool pZeroFill = true);
    // Gives node (x, y) the brick pIndex, taken from the files' counter beforehand, zero-filled unless the
    // caller writes every byte of it.
    int addBrick(unsigned int pX, unsigned int pY, uint32_t pIndex, bool pZeroFill = true);
    // Adds pBase to the index of every brick held: a slab whose bricks were numbered from 0 apart from the
    // others (addBrick) takes its place among them.
    void rebase(uint32_t pBase);
    // Bricks held.
    size_t getBrickCount() const { return _order.size(); }

    // Writes the bricks (and, when pNodes, the node words) of rows [pY0, pY1) back to the files.
    bool write(bool pNodes, unsigned int pY0, unsigned int pY1);
    bool write(bool pNodes) { return write(pNodes, _y0, _y1); }
    // The same at positions, leaving the files' streams alone: slabs of the same files may write on several
    // threads at once when they hold other nodes and bricks. It leaves the files' filled borders marked.
    bool writeAt(bool pNodes);

    // The slab whose rows are held, and the level's nodes per axis.
    unsigned int getZ() const { return _z; }
    unsigned int getResolution() const { return _resolution; }

    // Slot of node (x, y)'s brick, or -1 when the node is empty or its row is not held.
    int getSlot(unsigned int pX, unsigned int pY) const
    {
        return pY >= _y0 && pY < _y1 ? _slots[(pY - _y0) * _resolution + pX] : -1;
    }
    // Brick of a slot in the pChannelIndex-th channel of the slab.
    unsigned char* getBrick(int pSlot, size_t pChannelIndex)
    {
        return _bricks[pChannelIndex] + static_cast<size_t>(pSlot) * _brickBytes[pChannelIndex];
    }
    const unsigned char* getBrick(int pSlot, size_t pChannelIndex) const
    {
        return _bricks[pChannelIndex] + static_cast<size_t>(pSlot) * _brickBytes[pChannelIndex];
    }

    // Fills the borders of the bricks of rows [pY0, pY1) in one channel from their 26 neighbours' interiors;
    // pBelow and pAbove are the slabs z - 1 and z + 1 (null outside the level). The rows next to the range
    // must be held as well, in all three slabs.
    void fillBorders(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex,
                     unsigned int pY0, unsigned int pY1);
    void fillBorders(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex)
    {
        fillBorders(pBelow, pAbove, pChannelIndex, _y0, _y1);
    }

    // Makes room for pCount bricks; false (reported as a failure of the files) when there is no memory.
    bool reserve(size_t pCount);

private:
    template <size_t VoxelBytes>
    void fillBordersOf(const LmBrickSlab* pBelow, const LmBrickSlab* pAbove, size_t pChannelIndex,
                       unsigned int pY0, unsigned int pY1);
    enum Transfer
    {
        eRead,
        eWrite,
        eWriteAt
    };
    // Reads or writes the bricks of every run of consecutive brick indices of rows [pY0, pY1).
    bool transferBricks(Transfer pTransfer, unsigned int pY0, unsigned int pY1);

    LmLevelFiles& _files;
    std::vector<unsigned int> _channels;
    std::vector<size_t> _brickBytes;
    unsigned int _resolution;
    unsigned int _z;
    // Rows [_y0, _y1) of the slab are held.
    unsigned int _y0;
    unsigned int _y1;
    std::vector<uint32_t> _words;
    std::vector<int> _slots;
    // Brick index and row of each slot.
    std::vector<uint32_t> _order;
    std::vector<unsigned int> _rows;
    std::vector<unsigned char*> _bricks;
    std::vector<size_t> _allocated; // bytes mapped for each channel's bricks
    // Bricks every channel's buffer holds.
    size_t _capacity;
};

} // namespace SlVoxelizer
