#pragma once
// Straightforward node-by-node versions of the whole-level passes, built only on the store's public
// operations. The library's slab-wise passes must produce byte-identical files.

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>

#include <string>
#include <vector>

namespace LmTest
{

typedef SlVoxelizer::LmDataTypeHandler::VoxelDataType VoxelType;

// Pushes every brick's face, edge and corner voxels into its 26 neighbours' borders, one node at a time.
void referenceComputeBorders(SlVoxelizer::LmDataStructureIOHandler& pStore);

// Builds the coarser levels voxel by voxel with getVoxel/setVoxel and fills their borders.
void referenceMipmapPyramid(const std::string& pBaseName, unsigned int pDataResolution,
                            const std::vector<VoxelType>& pTypes);

// Writes a dense X × Y × Z volume (x fastest) as a whole model: every non-zero voxel with setVoxel, node by
// node; borders; then the pyramid.
void referenceVoxelize(const std::string& pBaseName, const std::string& pVolume, const unsigned int* pSize,
                       VoxelType pType);

// Node and brick files of every level of a model, in level order.
std::vector<std::string> modelFiles(const std::string& pBaseName, unsigned int pFinestLevel,
                                    const std::vector<VoxelType>& pTypes);

} // namespace LmTest
