#pragma once
// The model voxels a volume file's stored values must become, spelled out apart from the library's value
// mapping: the reader tests and the command tests compare models with them.

#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <string>
#include <utility>

namespace LmTest
{
namespace LmExpected
{

typedef SlVoxelizer::LmDataTypeHandler Types;

// The stored kinds of the cases.
enum Stored
{
    eU8,
    eI8,
    eU16,
    eI16,
    eI32,
    eF32,
    eF64,
    eRGB,
    eRGBA,
    eVec3
};

struct Mapping
{
    Stored stored;
    Types::VoxelDataType type;
    double slope = 1.0;
    double intercept = 0.0;
    bool ranged = false;
    double low = 0.0;
    double high = 0.0;
    unsigned int volume = 0;
};

// The dense volume of model voxels that volume pMapping.volume of pVolume must become, x fastest.
std::string expectedVoxels(const LmStoredVolume& pVolume, const Mapping& pMapping);

// Smallest and largest component of a dense model volume.
std::pair<double, double> componentRange(const std::string& pVoxels, Types::VoxelDataType pType);

} // namespace LmExpected
} // namespace LmTest
