#pragma once
// Voxel type names accepted on the command line and the name_XxYxZ_type.raw naming of raw volumes.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <string>

namespace LmApp
{

typedef SlVoxelizer::LmDataTypeHandler::VoxelDataType VoxelType;

// The library's names (uchar, uchar4, ushort, float, float4) and the aliases uint8, uint16, float32.
bool parseVoxelType(const std::string& pName, VoxelType& pType);
// "uchar, uchar4, ushort, float, float4 (or uint8, uint16, float32)", for messages.
std::string voxelTypeNames();

// What a file named name_XxYxZ_type.raw tells about its volume.
struct LmVolumeName
{
    bool matches = false; // the name has the _XxYxZ_type.raw tail
    std::string stem;     // the name without that tail (or without its extension when it does not match)
    uint64_t size[3] = {0, 0, 0};
    std::string typeName;
};

// pPath may carry directories; only the file name is looked at.
LmVolumeName parseVolumeName(const std::string& pPath);

} // namespace LmApp
