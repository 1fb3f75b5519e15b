#pragma once
// The smallest and largest component value of the voxels of one channel, gathered as the voxels are read,
// so that a renderer can span its transfer function over the values a volume really holds.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstddef>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmValueRange
{
public:
    LmValueRange();

    // Takes in pCount voxels of pType (every component of a vector voxel; NaN is left out).
    void add(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pVoxels, size_t pCount);
    void add(double pValue);
    void add(const LmValueRange& pOther);

    // No value was taken in yet.
    bool isEmpty() const { return _empty; }
    double getMin() const { return _min; }
    double getMax() const { return _max; }

private:
    bool _empty;
    double _min;
    double _max;
};

} // namespace SlVoxelizer
