#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <cmath>

namespace SlVoxelizer
{

LmVolumeSource::LmVolumeSource(const std::string& pName)
    : _name(pName), _size{0, 0, 0}, _dataType(LmDataTypeHandler::eUChar), _spacing{1.0, 1.0, 1.0}
{
}

LmVolumeSource::~LmVolumeSource() {}

void LmVolumeSource::setVolume(unsigned int pX, unsigned int pY, unsigned int pZ,
                               LmDataTypeHandler::VoxelDataType pType)
{
    _size[0] = pX;
    _size[1] = pY;
    _size[2] = pZ;
    _dataType = pType;
}

// A spacing that is no positive finite number tells nothing: 1 stands for it.
void LmVolumeSource::setVoxelSpacing(double pX, double pY, double pZ)
{
    const double spacing[3] = {pX, pY, pZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        const double value = std::fabs(spacing[axis]);
        _spacing[axis] = std::isfinite(value) && value > 0.0 ? value : 1.0;
    }
}

bool LmVolumeSource::readRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    if (!readVoxelRows(pZ, pY, pRows, pOut))
    {
        return false;
    }
    _valueRange.add(_dataType, pOut, pRows * _size[0]);
    return true;
}

} // namespace SlVoxelizer
