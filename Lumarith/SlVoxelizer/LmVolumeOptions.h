#pragma once
// What a user chooses when a volume file is read: which volume of a 4-D file, which grid of a grid file, and
// the model's type with the source values that span it, when the values are not to be kept as they are.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <string>

namespace SlVoxelizer
{

struct LmVolumeOptions
{
    // What a file of several volumes or grids needs chosen before it can be read.
    enum Choice
    {
        eNoChoice,
        eVolumeChoice,
        eGridChoice
    };

    // The 3-D volume of a file with more (time points, counted from 0); -1: none chosen.
    long long volumeIndex = -1;
    // The grid of a grid file; empty: the file's only grid.
    std::string gridName;
    // The model's channel type; unset: the type the file's values map to by default.
    bool hasType = false;
    LmDataTypeHandler::VoxelDataType type = LmDataTypeHandler::eUChar;
    // Source values from rangeMin to rangeMax span the whole type (uchar 0 to 255, ushort 0 to 65535, float 0
    // to 1), linearly; values outside are clamped.
    bool hasRange = false;
    double rangeMin = 0.0;
    double rangeMax = 0.0;
};

} // namespace SlVoxelizer
