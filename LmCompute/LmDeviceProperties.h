#pragma once
// The part of a CUDA device's properties that the engine checks: compute capability and warp size.

#include <LmCompute/LmComputeExport.h>

namespace LmCompute
{

class LMCOMPUTE_EXPORT LmDeviceProperties
{
public:
    LmDeviceProperties();
    LmDeviceProperties& operator=(const LmDeviceProperties& pOther);
    LmDeviceProperties(const LmDeviceProperties& pOther) = default;

    int _computeCapabilityMajor;
    int _computeCapabilityMinor;
    int _warpSize;
};

} // namespace LmCompute
