#pragma once
// Models made by the library from a raw volume a test writes, as the voxelize command makes them: the RAW
// reader writes the levels, the model writer the description. The tests of the command's model and render
// parts read and corrupt them.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <string>

namespace LmTest
{

// A dense raw volume, x fastest, all voxels empty until boxes are filled.
class LmRawVolume
{
public:
    typedef SlVoxelizer::LmDataTypeHandler::VoxelDataType Type;

    LmRawVolume(Type pType, unsigned int pX, unsigned int pY, unsigned int pZ);

    // Gives every voxel of [pLow, pHigh) a value that varies from voxel to voxel and from component to
    // component, none of them empty.
    void fill(const unsigned int pLow[3], const unsigned int pHigh[3]);

    Type type() const { return _type; }
    const unsigned int* size() const { return _size; }
    const std::string& bytes() const { return _bytes; }

private:
    Type _type;
    unsigned int _size[3];
    std::string _bytes;
};

// Writes pVolume beside the model and converts it into model pName in pDirectory, with its description.
// Returns the description's path, or an empty string after a test failure that says what went wrong.
std::string makeLibraryModel(const LmRawVolume& pVolume, const std::string& pDirectory,
                             const std::string& pName);

} // namespace LmTest
