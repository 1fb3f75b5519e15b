/*
 * Starts the device figures at zero and copies them one by one.
 */
#include <LmCompute/LmDeviceProperties.h>

namespace LmCompute
{

LmDeviceProperties::LmDeviceProperties()
    : _computeCapabilityMajor(0), _computeCapabilityMinor(0), _warpSize(0)
{
}

// Written by hand, so a new field must be added here too.
LmDeviceProperties& LmDeviceProperties::operator=(const LmDeviceProperties& pOther)
{
    _computeCapabilityMajor = pOther._computeCapabilityMajor;
    _computeCapabilityMinor = pOther._computeCapabilityMinor;
    _warpSize = pOther._warpSize;
    return *this;
}

} // namespace LmCompute
