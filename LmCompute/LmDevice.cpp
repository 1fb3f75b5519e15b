#include <LmCompute/LmDevice.h>

#include <cuda_runtime.h>

#include <iostream>

namespace LmCompute
{

int LmDevice::_warpSize = 32;

LmDevice::LmDevice() : _deviceProperties(), _index(0), _name() {}

LmDevice::LmDevice(const LmDevice& pOther)
    : _deviceProperties(pOther._deviceProperties), _index(pOther._index), _name(pOther._name)
{
}

LmDevice& LmDevice::operator=(const LmDevice& pOther)
{
    _deviceProperties = pOther._deviceProperties;
    _index = pOther._index;
    _name = pOther._name;
    return *this;
}

LmDevice::~LmDevice() = default;

void LmDevice::printInfo() const
{
    // Zeroed first: the query's result is not examined, and a failed query leaves the record as it was.
    cudaDeviceProp properties{};
    cudaGetDeviceProperties(&properties, _index);
    std::cout << "- device " << _index << " has compute capability " << properties.major << "."
              << properties.minor << std::endl;
}

} // namespace LmCompute
