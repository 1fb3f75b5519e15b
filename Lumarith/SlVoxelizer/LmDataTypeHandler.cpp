#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cassert>
#include <cstdint>
#include <new>

namespace SlVoxelizer
{

namespace
{
const char* const cTypeNames[] = {"uchar", "uchar4", "ushort", "float", "float4"};
const unsigned int cTypeCount = 5;

bool isKnown(LmDataTypeHandler::VoxelDataType pType)
{
    return static_cast<unsigned int>(pType) < cTypeCount;
}
} // namespace

unsigned int LmDataTypeHandler::canalByteSize(VoxelDataType pType)
{
    assert(isKnown(pType) && "unknown voxel data type");
    return LmLevelFormat::getVoxelBytes(pType);
}

void* LmDataTypeHandler::allocateVoxels(VoxelDataType pType, unsigned int pCount)
{
    assert(isKnown(pType) && "unknown voxel data type");
    if (!isKnown(pType))
    {
        return nullptr;
    }
    return ::operator new(static_cast<uint64_t>(pCount) * LmLevelFormat::getVoxelBytes(pType));
}

void* LmDataTypeHandler::getAddress(VoxelDataType pType, void* pData, unsigned int pIndex)
{
    assert(isKnown(pType) && "unknown voxel data type");
    if (!isKnown(pType))
    {
        return nullptr;
    }
    return static_cast<unsigned char*>(pData) +
           static_cast<uint64_t>(pIndex) * LmLevelFormat::getVoxelBytes(pType);
}

std::string LmDataTypeHandler::getTypeName(VoxelDataType pType)
{
    assert(isKnown(pType) && "unknown voxel data type");
    return isKnown(pType) ? cTypeNames[pType] : "";
}

bool LmDataTypeHandler::getTypeFromName(const std::string& pName, VoxelDataType& pType)
{
    for (unsigned int type = 0; type < cTypeCount; ++type)
    {
        if (pName == cTypeNames[type])
        {
            pType = static_cast<VoxelDataType>(type);
            return true;
        }
    }
    return false;
}

} // namespace SlVoxelizer
