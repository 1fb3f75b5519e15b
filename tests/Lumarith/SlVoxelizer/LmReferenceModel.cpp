/*
 * Builds a multi-resolution brick model with plain loops, one voxel or one brick at a time.
 * referenceVoxelize stores the volume at the finest level, fills that level's borders and hands
 * over to referenceMipmapPyramid, which averages each level into the next coarser one and fills
 * its borders in turn. The steps share no state but the store's files under one base name, so the
 * finest level has to be complete before the pyramid starts. The pyramid and the voxelizer work
 * with bricks 8 voxels wide, while referenceComputeBorders takes the width from the store.
 */
#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>

#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace LmTest
{

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;

// Only interior voxels (1 to w) are copied and only border cells (0 and w + 1) are changed, so the
// order in which nodes are visited does not affect the result.
void referenceComputeBorders(LmDataStructureIOHandler& pStore)
{
    const int n = static_cast<int>(pStore.getNodeResolution());
    const int w = static_cast<int>(pStore.getBrickWidth());
    // One border voxel lies on both sides of each axis: with w = 8 the side is 10, the interior
    // runs from 1 to 8, and 0 and 9 are border.
    const int side = w + 2;
    for (unsigned int c = 0; c < pStore.getDataTypes().size(); ++c)
    {
        const unsigned int bytes = LmDataTypeHandler::canalByteSize(pStore.getDataTypes()[c]);
        std::vector<unsigned char> a(pStore.getBrickSize() * bytes);
        std::vector<unsigned char> b(a.size());
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                {
                    unsigned int node[3] = {unsigned(x), unsigned(y), unsigned(z)};
                    if (LmDataStructureIOHandler::isEmpty(pStore.getNode(node)))
                        continue;
                    pStore.getBrick(node, a.data(), c);
                    for (int dz = -1; dz <= 1; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                            {
                                const int p[3] = {x + dx, y + dy, z + dz};
                                // The volume does not wrap around, so border cells that face
                                // outwards keep what they held.
                                if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= n || p[1] >= n || p[2] >= n)
                                    continue;
                                unsigned int other[3] = {unsigned(p[0]), unsigned(p[1]), unsigned(p[2])};
                                if (LmDataStructureIOHandler::isEmpty(pStore.getNode(other)))
                                    continue;
                                // Starting from the neighbour's current brick keeps its interior
                                // and the border voxels that other nodes have already pushed into
                                // it.
                                pStore.getBrick(other, b.data(), c);
                                bool copied = false;
                                for (int k = 1; k <= w; ++k)
                                    for (int j = 1; j <= w; ++j)
                                        for (int i = 1; i <= w; ++i)
                                        {
                                            // Restates the voxel's position in the neighbour's own
                                            // indices. With w = 8 and dx = 1, i = 8 becomes 0, the
                                            // neighbour's low border, and i = 7 becomes -1,
                                            // outside it; with dx = -1, i = 1 becomes 9, the high
                                            // border.
                                            const int t[3] = {i - dx * w, j - dy * w, k - dz * w};
                                            bool border = false, inside = true;
                                            for (int axis = 0; axis < 3; ++axis)
                                            {
                                                border |= t[axis] == 0 || t[axis] == w + 1;
                                                inside &= t[axis] >= 0 && t[axis] <= w + 1;
                                            }
                                            // Both tests are needed: with w = 8, dx = 1 and dy =
                                            // 1, the voxel i = 8, j = 3 gives 0 on x, a border
                                            // index, but -5 on y, outside the brick.
                                            if (!border || !inside)
                                                continue;
                                            std::memcpy(&b[((t[2] * side + t[1]) * side + t[0]) * bytes],
                                                        &a[((k * side + j) * side + i) * bytes], bytes);
                                            copied = true;
                                        }
                                // For the offset (0, 0, 0) every target is an interior index, so
                                // nothing is copied and the node's own brick is not written back.
                                if (copied)
                                    pStore.setBrick(other, b.data(), c);
                            }
                }
    }
}

namespace
{
// Integer components are summed in unsigned int, where even 8 × 65535 = 524280 fits, and the
// division truncates: a sum of 15 gives 1. Float components are added in voxel order, which can
// decide the last bits of the mean.
template <typename T, unsigned int Components, typename Sum>
void average(const unsigned char (*pVoxels)[16], unsigned char* pOut)
{
    Sum sums[Components] = {};
    for (int v = 0; v < 8; ++v)
        for (unsigned int c = 0; c < Components; ++c)
        {
            T value;
            std::memcpy(&value, pVoxels[v] + c * sizeof(T), sizeof(T));
            sums[c] += static_cast<Sum>(value);
        }
    for (unsigned int c = 0; c < Components; ++c)
    {
        const T value = static_cast<T>(sums[c] / static_cast<Sum>(8));
        std::memcpy(pOut + c * sizeof(T), &value, sizeof(T));
    }
}

void average(VoxelType pType, const unsigned char (*pVoxels)[16], unsigned char* pOut)
{
    switch (pType)
    {
    case LmDataTypeHandler::eUChar:
        return average<uint8_t, 1, unsigned int>(pVoxels, pOut);
    case LmDataTypeHandler::eUChar4:
        return average<uint8_t, 4, unsigned int>(pVoxels, pOut);
    case LmDataTypeHandler::eUShort:
        return average<uint16_t, 1, unsigned int>(pVoxels, pOut);
    case LmDataTypeHandler::eFloat:
        return average<float, 1, float>(pVoxels, pOut);
    case LmDataTypeHandler::eFloat4:
        return average<float, 4, float>(pVoxels, pOut);
    }
}
} // namespace

void referenceMipmapPyramid(const std::string& pBaseName, unsigned int pDataResolution,
                            const std::vector<VoxelType>& pTypes)
{
    const unsigned int finest = SlVoxelizer::LmIRAWFileReader::getFinestLevel(pDataResolution);
    // The finest level is only read here, so it must have been written, as referenceVoxelize does,
    // before this call.
    std::unique_ptr<LmDataStructureIOHandler> finer(
        new LmDataStructureIOHandler(pBaseName, finest, 8, pTypes, false));
    for (int level = int(finest) - 1; level >= 0; --level)
    {
        std::unique_ptr<LmDataStructureIOHandler> coarser(
            new LmDataStructureIOHandler(pBaseName, unsigned(level), 8, pTypes, true));
        // Nodes per axis of the finer level, level + 1: for level = 2 that is 8.
        const unsigned int nf = 2u << level;
        for (unsigned int z = 0; z < nf; ++z)
            for (unsigned int y = 0; y < nf; ++y)
                for (unsigned int x = 0; x < nf; ++x)
                {
                    unsigned int node[3] = {x, y, z};
                    if (LmDataStructureIOHandler::isEmpty(finer->getNode(node)))
                        continue;
                    // Steps of 2 from a multiple of 8 keep each 2 × 2 × 2 group inside one finer
                    // brick, so the reads stay within the node just found non-empty.
                    for (unsigned int vz = 8 * z; vz < 8 * z + 8; vz += 2)
                        for (unsigned int vy = 8 * y; vy < 8 * y + 8; vy += 2)
                            for (unsigned int vx = 8 * x; vx < 8 * x + 8; vx += 2)
                                for (unsigned int c = 0; c < pTypes.size(); ++c)
                                {
                                    unsigned char voxels[8][16];
                                    int v = 0;
                                    for (unsigned int dz = 0; dz < 2; ++dz)
                                        for (unsigned int dy = 0; dy < 2; ++dy)
                                            for (unsigned int dx = 0; dx < 2; ++dx)
                                            {
                                                unsigned int p[3] = {vx + dx, vy + dy, vz + dz};
                                                finer->getVoxel(p, voxels[v++], c);
                                            }
                                    unsigned char out[16];
                                    average(pTypes[c], voxels, out);
                                    // Halving the group's first corner gives the coarser voxel: vx
                                    // = 14, in finer node 1, lands on voxel 7 of coarser node 0.
                                    unsigned int q[3] = {vx / 2, vy / 2, vz / 2};
                                    coarser->setVoxel(q, out, c, 0);
                                }
                }
        // Borders copy neighbours' interiors, so they wait until every voxel of the level is set.
        // The level then becomes the source for the next one.
        referenceComputeBorders(*coarser);
        finer = std::move(coarser);
    }
}

void referenceVoxelize(const std::string& pBaseName, const std::string& pVolume, const unsigned int* pSize,
                       VoxelType pType)
{
    // Doubles from 8 until the cube covers the longest side: a size of 5 × 20 × 9 gives 32.
    unsigned int extent = 8;
    while (extent < pSize[0] || extent < pSize[1] || extent < pSize[2])
        extent *= 2;
    const unsigned int finest = SlVoxelizer::LmIRAWFileReader::getFinestLevel(extent);
    const size_t bytes = LmDataTypeHandler::canalByteSize(pType);
    // Emptiness is tested on raw bytes, so a float -0.0, whose sign bit is set, still counts as a
    // value and is stored.
    const std::string zero(bytes, '\0');
    {
        // The inner block ends this store's lifetime before referenceMipmapPyramid opens the same
        // level again.
        LmDataStructureIOHandler store(pBaseName, finest, 8, pType, true);
        const unsigned int n = store.getNodeResolution();
        for (unsigned int z = 0; z < n; ++z)
            for (unsigned int y = 0; y < n; ++y)
                for (unsigned int x = 0; x < n; ++x)
                    for (unsigned int k = 8 * z; k < 8 * z + 8; ++k)
                        for (unsigned int j = 8 * y; j < 8 * y + 8; ++j)
                            for (unsigned int i = 8 * x; i < 8 * x + 8; ++i)
                            {
                                if (i >= pSize[0] || j >= pSize[1] || k >= pSize[2])
                                    continue;
                                // Widening k first keeps the product in size_t for large volumes.
                                // In a 4 × 3 × 2 volume of 2-byte voxels, (1, 2, 1) lies at ((1 ×
                                // 3 + 2) × 4 + 1) × 2 = 42.
                                const size_t offset = ((size_t(k) * pSize[1] + j) * pSize[0] + i) * bytes;
                                if (pVolume.compare(offset, bytes, zero) == 0)
                                    continue;
                                unsigned int p[3] = {i, j, k};
                                store.setVoxel(p, pVolume.data() + offset, 0, 0);
                            }
        referenceComputeBorders(store);
    }
    referenceMipmapPyramid(pBaseName, extent, std::vector<VoxelType>(1, pType));
}

std::vector<std::string> modelFiles(const std::string& pBaseName, unsigned int pFinestLevel,
                                    const std::vector<VoxelType>& pTypes)
{
    std::vector<std::string> files;
    for (unsigned int level = 0; level <= pFinestLevel; ++level)
    {
        // Each level gives its node file, then one brick file per entry of pTypes, whose index and
        // type name go into the file name. A finest level of 2 with one type gives 6 names.
        files.push_back(LmDataStructureIOHandler::getFileNameNode(pBaseName, level, 8));
        for (unsigned int c = 0; c < pTypes.size(); ++c)
            files.push_back(LmDataStructureIOHandler::getFileNameBrick(
                pBaseName, level, 8, c, LmDataTypeHandler::getTypeName(pTypes[c])));
    }
    return files;
}

} // namespace LmTest
