#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cmath>
#include <iostream>

namespace SlVoxelizer
{

LmVolumeSource::LmVolumeSource(const std::string& pName)
    : _name(pName), _size{0, 0, 0}, _dataType(LmDataTypeHandler::eUChar), _spacing{1.0, 1.0, 1.0},
      _problemReport(nullptr)
{
}

const unsigned int LmVolumeSource::cMaxExtent = LmLevelFormat::cDefaultBrickWidth << LmLevelFormat::cMaxLevel;

bool LmVolumeSource::checkExtent(uint64_t pX, uint64_t pY, uint64_t pZ, std::string& pProblem)
{
    if (pX == 0 || pY == 0 || pZ == 0)
    {
        pProblem = "the volume has no voxels (" + std::to_string(pX) + " x " + std::to_string(pY) + " x " +
                   std::to_string(pZ) + ")";
        return false;
    }
    if (pX > cMaxExtent || pY > cMaxExtent || pZ > cMaxExtent)
    {
        pProblem = "the volume is " + std::to_string(pX) + " x " + std::to_string(pY) + " x " +
                   std::to_string(pZ) + " voxels, over the limit of " + std::to_string(cMaxExtent) +
                   " per axis";
        return false;
    }
    return true;
}

bool LmVolumeSource::fail(const std::string& pProblem)
{
    _problem = pProblem;
    if (_problemReport != nullptr)
    {
        *_problemReport = pProblem;
    }
    else
    {
        std::cerr << "LmVolumeFileReader : '" << _name << "': " << pProblem << std::endl;
    }
    return false;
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
    LmValueRange rows;
    rows.add(_dataType, pOut, pRows * _size[0]);
    const std::lock_guard<std::mutex> lock(_valueRangeLock);
    _valueRange.add(rows);
    return true;
}

} // namespace SlVoxelizer
