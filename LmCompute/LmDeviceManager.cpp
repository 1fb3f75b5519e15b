/*
 * Enumerates the CUDA devices into a list of owned LmDevice objects and caches whether one of them
 * meets the required compute capability. initialize() fills the list, and the accessors only read
 * it, so they have nothing to return before that call. finalize() deletes the devices, which ends
 * the life of every pointer handed out by the accessors.
 */
#include <LmCompute/LmDevice.h>
#include <LmCompute/LmDeviceManager.h>

#include <cuda_runtime.h>

#include <iostream>

namespace LmCompute
{

namespace
{

constexpr int cRequiredComputeCapabilityMajor = 2;
constexpr int cRequiredComputeCapabilityMinor = 0;

} // namespace

LmDeviceManager* LmDeviceManager::msInstance = nullptr;

LmDeviceManager::LmDeviceManager()
    : _devices(), _currentDevice(nullptr), _isInitialized(false), _hasCompliantHardware(false)
{
}

LmDeviceManager::~LmDeviceManager()
{
    finalize();
}

LmDeviceManager& LmDeviceManager::get()
{
    if (msInstance == nullptr)
    {
        msInstance = new LmDeviceManager();
    }
    return *msInstance;
}

bool LmDeviceManager::initialize()
{
    // Later calls return the cached answer without enumerating or printing again.
    if (_isInitialized)
    {
        return _hasCompliantHardware;
    }

    int count = 0;
    // A failed count, for example without a driver, is treated as zero devices and ends in the
    // error message below.
    if (cudaGetDeviceCount(&count) != cudaSuccess)
    {
        count = 0;
    }
    for (int index = 0; index < count; ++index)
    {
        // Zeroed so that a failed query yields capability 0.0, which is not compliant.
        cudaDeviceProp properties{};
        cudaGetDeviceProperties(&properties, index);
        LmDevice::_warpSize = properties.warpSize;

        LmDevice* device = new LmDevice();
        device->_index = index;
        device->_name = properties.name;
        device->_deviceProperties._computeCapabilityMajor = properties.major;
        device->_deviceProperties._computeCapabilityMinor = properties.minor;
        device->_deviceProperties._warpSize = properties.warpSize;
        _devices.push_back(device);

        // One compliant device is enough: 1.3 fails on the major number, while 2.0 and 3.5 pass.
        if (properties.major >= cRequiredComputeCapabilityMajor &&
            properties.minor >= cRequiredComputeCapabilityMinor)
        {
            _hasCompliantHardware = true;
        }
    }

    std::cout << "\nThe Stellune-Lumarith Engine requires devices with at least compute capability "
              << cRequiredComputeCapabilityMajor << "." << cRequiredComputeCapabilityMinor << std::endl;
    for (const LmDevice* device : _devices)
    {
        device->printInfo();
    }
    if (_hasCompliantHardware)
    {
        std::cout << "OK" << std::endl;
    }
    else
    {
        std::cout << "ERROR : "
                  << "There is no compliant devices" << std::endl;
    }

    _isInitialized = true;
    return _hasCompliantHardware;
}

void LmDeviceManager::finalize()
{
    for (LmDevice*& device : _devices)
    {
        delete device;
        device = nullptr;
    }
    _devices.clear();
    // Allows the next initialize() to enumerate again.
    _isInitialized = false;
    _hasCompliantHardware = false;
    // The current device was one of the deleted ones.
    _currentDevice = nullptr;
}

size_t LmDeviceManager::getNbDevices() const
{
    return _devices.size();
}

// pIndex must lie in 0 to getNbDevices() - 1; it is not checked.
const LmDevice* LmDeviceManager::getDevice(int pIndex) const
{
    return _devices[size_t(pIndex)];
}

LmDevice* LmDeviceManager::editDevice(int pIndex)
{
    return _devices[size_t(pIndex)];
}

const LmDevice* LmDeviceManager::getCurrentDevice() const
{
    return _currentDevice;
}

LmDevice* LmDeviceManager::editCurrentDevice()
{
    return _currentDevice;
}

// Stores the pointer without taking ownership; null clears the choice.
void LmDeviceManager::setCurrentDevice(LmDevice* pDevice)
{
    _currentDevice = pDevice;
}

} // namespace LmCompute
