#include <Lumarith/SlVoxelizer/Implementation/LmBrickFilter.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;

constexpr size_t voxelIndex(unsigned int pI, unsigned int pJ, unsigned int pK)
{
    return LmLevelFormat::getVoxelNumberInBrick(cBrickWidth, pI, pJ, pK);
}

// Averages each 2 × 2 × 2 block of a child brick's interior into the 4 × 4 × 4 block of the parent's interior
// that lies over the child (corner pOffset). Integer types round the sum / 8 down, floats divide in float;
// every component is filtered on its own, summed with dx fastest, then dy, then dz.
template <typename Component, unsigned int Components, typename Sum>
void filterComponents(const unsigned char* pChild, unsigned char* pParent, const unsigned int* pOffset)
{
    const Component* child = reinterpret_cast<const Component*>(pChild);
    Component* parent = reinterpret_cast<Component*>(pParent);
    for (unsigned int vz = 0; vz < cBrickWidth; vz += 2)
    {
        for (unsigned int vy = 0; vy < cBrickWidth; vy += 2)
        {
            for (unsigned int vx = 0; vx < cBrickWidth; vx += 2)
            {
                Sum sums[Components] = {};
                for (unsigned int dz = 0; dz < 2; ++dz)
                {
                    for (unsigned int dy = 0; dy < 2; ++dy)
                    {
                        for (unsigned int dx = 0; dx < 2; ++dx)
                        {
                            const Component* voxel =
                                child + voxelIndex(vx + dx + 1, vy + dy + 1, vz + dz + 1) * Components;
                            for (unsigned int c = 0; c < Components; ++c)
                            {
                                sums[c] += static_cast<Sum>(voxel[c]);
                            }
                        }
                    }
                }
                Component* out = parent + voxelIndex(pOffset[0] + vx / 2 + 1, pOffset[1] + vy / 2 + 1,
                                                     pOffset[2] + vz / 2 + 1) *
                                              Components;
                for (unsigned int c = 0; c < Components; ++c)
                {
                    out[c] = static_cast<Component>(sums[c] / static_cast<Sum>(8));
                }
            }
        }
    }
}

// The same filter for bytes, a row of four parent voxels at a time: the eight bytes of each of the four
// child rows are split into their even and odd bytes in 16-bit lanes, whose sums (at most 8 × 255) never
// carry into the next lane, and each lane's sum / 8 is one parent voxel. A row is read as one little-endian
// word.
void filterByteChild(const unsigned char* pChild, unsigned char* pParent, const unsigned int* pOffset)
{
    static_assert(cBrickWidth == 8, "a child row is one 64-bit word");
    const uint64_t evenBytes = 0x00ff00ff00ff00ffull;
    for (unsigned int vz = 0; vz < cBrickWidth; vz += 2)
    {
        for (unsigned int vy = 0; vy < cBrickWidth; vy += 2)
        {
            uint64_t sums = 0;
            for (unsigned int dz = 0; dz < 2; ++dz)
            {
                for (unsigned int dy = 0; dy < 2; ++dy)
                {
                    uint64_t row;
                    std::memcpy(&row, pChild + voxelIndex(1, vy + dy + 1, vz + dz + 1), 8);
                    sums += (row & evenBytes) + ((row >> 8) & evenBytes);
                }
            }
            sums = (sums >> 3) & evenBytes;
            unsigned char* out =
                pParent + voxelIndex(pOffset[0] + 1, pOffset[1] + vy / 2 + 1, pOffset[2] + vz / 2 + 1);
            for (unsigned int lane = 0; lane < cBrickWidth / 2; ++lane)
            {
                out[lane] = static_cast<unsigned char>(sums >> (16 * lane));
            }
        }
    }
}

} // namespace

void LmBrickFilter::filterChild(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pChild,
                                unsigned char* pParent, const unsigned int* pOffset)
{
    switch (pType)
    {
    case LmDataTypeHandler::eUChar:
        if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        {
            filterByteChild(pChild, pParent, pOffset);
        }
        else
        {
            filterComponents<uint8_t, 1, unsigned int>(pChild, pParent, pOffset);
        }
        break;
    case LmDataTypeHandler::eUChar4:
        filterComponents<uint8_t, 4, unsigned int>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eUShort:
        filterComponents<uint16_t, 1, unsigned int>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eFloat:
        filterComponents<float, 1, float>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eFloat4:
        filterComponents<float, 4, float>(pChild, pParent, pOffset);
        break;
    }
}

void LmBrickFilter::filterChildNode(const std::vector<LmDataTypeHandler::VoxelDataType>& pTypes,
                                    const LmBrickSlab& pFiner, int pChildSlot, unsigned int pX,
                                    unsigned int pY, unsigned int pHalf, LmBrickSlab& pCoarser,
                                    int pParentSlot)
{
    const unsigned int half = cBrickWidth / 2;
    const unsigned int offset[3] = {(pX % 2) * half, (pY % 2) * half, pHalf * half};
    for (size_t channel = 0; channel < pTypes.size(); ++channel)
    {
        filterChild(pTypes[channel], pFiner.getBrick(pChildSlot, channel),
                    pCoarser.getBrick(pParentSlot, channel), offset);
    }
}

} // namespace SlVoxelizer
