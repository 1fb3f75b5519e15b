#pragma once
// Voxel channel types of a model: their names, byte sizes and raw voxel runs.

#include <Lumarith/LumarithExport.h>

#include <cstdint>
#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmDataTypeHandler
{
public:
    enum VoxelDataType : int32_t
    {
        eUChar,
        eUChar4,
        eUShort,
        eFloat,
        eFloat4
    };

    static unsigned int canalByteSize(VoxelDataType pType);
    // count × canalByteSize bytes from the global operator new, not initialised; release with ::operator
    // delete.
    static void* allocateVoxels(VoxelDataType pType, unsigned int pCount);
    static void* getAddress(VoxelDataType pType, void* pData, unsigned int pIndex);
    static std::string getTypeName(VoxelDataType pType);
    // Inverse of getTypeName; false when pName names no type.
    static bool getTypeFromName(const std::string& pName, VoxelDataType& pType);

    LmDataTypeHandler& operator=(const LmDataTypeHandler&) { return *this; }
};

} // namespace SlVoxelizer
