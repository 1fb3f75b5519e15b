#pragma once
// How far empty space reaches from each empty node of a level, towards each of the eight octants a ray can
// head to: the side, in nodes, of the largest cube of empty nodes that has the node at its corner and
// grows towards the octant (along +x or -x, +y or -y, +z or -z). A ray in the node heading that way may pass
// over the whole cube at once, where the octree's coarser nodes often hold a brick near the data and skip
// one node at a time. Space beyond the level's faces counts as empty: rays end there.

#include <apps/lumarith/render/LmRayCaster.h>

#include <cstdint>
#include <vector>

namespace LmApp
{

class LmEmptyDistances
{
public:
    // Sides are kept in a byte: larger cubes read cMaxReach.
    static constexpr unsigned int cMaxReach = 255;
    // Levels of more nodes than this get none: eight bytes a node would outgrow their use.
    static constexpr unsigned int cMaxLevel = 7;

    // The octant of a ray's direction: bit 0 set when it heads to -x, bit 1 to -y, bit 2 to -z.
    LM_HOST_DEVICE static unsigned int octant(float pX, float pY, float pZ)
    {
        return (pX < 0.0f ? 1u : 0u) | (pY < 0.0f ? 2u : 0u) | (pZ < 0.0f ? 4u : 0u);
    }

    // The table of the octant pDirection heads to, among the eight tables pTables of level pLevel.
    LM_HOST_DEVICE static const uint8_t* octantTable(const uint8_t* pTables, unsigned int pLevel,
                                                     const LmVec3& pDirection)
    {
        return pTables + octant(pDirection.x, pDirection.y, pDirection.z) * (uint64_t(1) << (3 * pLevel));
    }

    // From pWords, the level's N³ node words (N = 2^pLevel, x fastest): eight tables of N³ sides, one per
    // octant in the order of octant(), each node's side at its word's place, 0 for a node with a brick.
    // Empty for a level above cMaxLevel.
    static std::vector<uint8_t> compute(const uint32_t* pWords, unsigned int pLevel);
};

} // namespace LmApp
