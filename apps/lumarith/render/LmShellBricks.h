#pragma once
// The bricks that a level's empty nodes beside its bricks get when the level is loaded. A sample blends the
// eight voxels around it, which reach half a voxel beyond its node: within half a voxel of an empty node's
// faces the volume is not 0 where a node beside it (by a face, an edge or a corner) has non-zero voxels
// next to it. Such an empty node gets a bordered brick of its own, zeros inside and its border copied from
// the bricks beside it, so that the ray caster reads every sample from the one brick of the node it lies
// in and skips only nodes where every sample is 0.

#include <cstdint>
#include <vector>

namespace LmApp
{

class LmShellBricks
{
public:
    // pWords: the level's N³ node words (N = 2^pLevel, x fastest), well formed, their brick indices below
    // pBrickCount; each brick holds (pBrickWidth + 2)³ scalars of pScalarBytes bytes. finish() writes the
    // shells' words into pWords, which must outlive this object.
    LmShellBricks(uint32_t* pWords, unsigned int pLevel, unsigned int pBrickWidth, unsigned int pScalarBytes,
                  uint64_t pBrickCount);

    // Brick pIndex of the level, its scalars at pScalars: its voxels beside empty nodes go into their
    // shells. False when the shells would number more bricks than a node word can index.
    bool addBrick(uint64_t pIndex, const unsigned char* pScalars);

    // The shells found get the brick indices after the level's bricks, in their node words.
    void finish();

    uint64_t count() const { return _shellNodes.size(); }
    // count() bricks, in the order of their indices.
    const std::vector<unsigned char>& scalars() const { return _scalars; }

    // Whether node pNode of coarser level pLevel holds a shell at the level: such a node is no empty space.
    bool holdsShell(unsigned int pLevel, uint64_t pNode) const;

private:
    // The part of a brick's scalars pScalars that lies in the border of the empty node pShell, pOffset
    // nodes from the brick's on each axis, copied into its shell; the shell is made when the part is not all
    // zeros. False when it cannot be numbered.
    bool addBeside(const unsigned char* pScalars, uint64_t pShell, const int pOffset[3]);

    uint32_t* _words;
    unsigned int _level;
    unsigned int _nodesPerAxis;
    unsigned int _width;
    unsigned int _scalarBytes;
    uint64_t _brickCount;
    uint64_t _brickBytes;
    // The node of each brick of the level.
    std::vector<uint64_t> _nodeOfBrick;
    std::vector<uint64_t> _shellNodes;
    std::vector<unsigned char> _scalars;
    // Per coarser level, its nodes that hold a shell.
    std::vector<std::vector<bool>> _coarser;
};

} // namespace LmApp
