#include <Lumarith/SlVoxelizer/LmDataStructureMipmapGenerator.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <numeric>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = 8;
const size_t cSide = cBrickWidth + 2;

size_t voxelIndex(size_t pI, size_t pJ, size_t pK)
{
    return (pK * cSide + pJ) * cSide + pI;
}

// Averages each 2 × 2 × 2 block of a child brick's interior into the 4 × 4 × 4 block of the parent's interior
// that lies over the child (corner pOffset). Integer types round the sum / 8 down, floats divide in float;
// every component is filtered on its own, summed with dx fastest, then dy, then dz.
template <typename Component, unsigned int Components, typename Sum>
void filterChild(const unsigned char* pChild, unsigned char* pParent, const unsigned int* pOffset)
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

void filterChild(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pChild, unsigned char* pParent,
                 const unsigned int* pOffset)
{
    switch (pType)
    {
    case LmDataTypeHandler::eUChar:
        filterChild<uint8_t, 1, unsigned int>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eUChar4:
        filterChild<uint8_t, 4, unsigned int>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eUShort:
        filterChild<uint16_t, 1, unsigned int>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eFloat:
        filterChild<float, 1, float>(pChild, pParent, pOffset);
        break;
    case LmDataTypeHandler::eFloat4:
        filterChild<float, 4, float>(pChild, pParent, pOffset);
        break;
    }
}

// Writes level pCoarse from the finer level pFine, one coarser z-slab (two finer slabs) at a time. Coarser
// bricks are numbered in the order their first non-empty child is met in the z, y, x scan of the finer level.
bool buildLevel(LmDataStructureIOHandler& pFine, LmDataStructureIOHandler& pCoarse, unsigned int pLevel)
{
    const std::vector<LmDataTypeHandler::VoxelDataType>& types = pFine.getDataTypes();
    std::vector<unsigned int> channels(types.size());
    std::iota(channels.begin(), channels.end(), 0u);
    const unsigned int fineResolution = pFine.getNodeResolution();

    LmBrickSlab fine(pFine.editLevelFiles(), channels);
    LmBrickSlab coarse(pCoarse.editLevelFiles(), channels);
    for (unsigned int coarseZ = 0; coarseZ < pCoarse.getNodeResolution(); ++coarseZ)
    {
        coarse.clear(coarseZ);
        for (unsigned int half = 0; half < 2; ++half)
        {
            const unsigned int z = 2 * coarseZ + half;
            if (!fine.read(z))
            {
                return false;
            }
            for (unsigned int y = 0; y < fineResolution; ++y)
            {
                std::cout << "mipmap - LEVEL [ " << pLevel << " ] - Node [ "
                          << "x"
                          << " / " << y << " / " << z << " ] - " << fineResolution << "\n";
                for (unsigned int x = 0; x < fineResolution; ++x)
                {
                    const int childSlot = fine.getSlot(x, y);
                    if (childSlot < 0)
                    {
                        continue;
                    }
                    int parentSlot = coarse.getSlot(x / 2, y / 2);
                    if (parentSlot < 0 && (parentSlot = coarse.allocateBrick(x / 2, y / 2)) < 0)
                    {
                        return false;
                    }
                    const unsigned int offset[3] = {(x % 2) * cBrickWidth / 2, (y % 2) * cBrickWidth / 2,
                                                    half * cBrickWidth / 2};
                    for (size_t channel = 0; channel < channels.size(); ++channel)
                    {
                        filterChild(types[channel], fine.getBrick(childSlot, channel),
                                    coarse.getBrick(parentSlot, channel), offset);
                    }
                }
            }
        }
        if (!coarse.write(true))
        {
            return false;
        }
    }
    return pCoarse.isValid();
}
} // namespace

bool LmDataStructureMipmapGenerator::generateMipmapPyramid(
    const std::string& pFileName, unsigned int pDataResolution,
    const std::vector<LmDataTypeHandler::VoxelDataType>& pDataTypes)
{
    if (pDataResolution < cBrickWidth)
    {
        std::cerr << "LmDataStructureMipmapGenerator::generateMipmapPyramid : data resolution "
                  << pDataResolution << " is below the brick width " << cBrickWidth
                  << ": the model has no finest level" << std::endl;
        return false;
    }
    const unsigned int finestLevel = LmLevelFormat::getFinestLevel(pDataResolution, cBrickWidth);

    std::unique_ptr<LmDataStructureIOHandler> finer(
        new LmDataStructureIOHandler(pFileName, finestLevel, cBrickWidth, pDataTypes, false));
    for (int level = static_cast<int>(finestLevel) - 1; level >= 0 && finer->isValid(); --level)
    {
        std::cout << "SlVoxelizerEngine::mipmap : level : " << level << "\n";
        std::unique_ptr<LmDataStructureIOHandler> coarser(new LmDataStructureIOHandler(
            pFileName, static_cast<unsigned int>(level), cBrickWidth, pDataTypes, true));
        if (!coarser->isValid() || !buildLevel(*finer, *coarser, static_cast<unsigned int>(level)))
        {
            return false;
        }
        coarser->computeBorders();
        finer = std::move(coarser);
    }
    return finer->isValid();
}

} // namespace SlVoxelizer
