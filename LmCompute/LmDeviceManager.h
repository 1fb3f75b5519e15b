#pragma once
// Lists the CUDA devices once, prints them, tells whether one meets the engine's minimum compute
// capability (2.0), and holds the application's choice of current device.

#include <LmCompute/LmComputeExport.h>

#include <cstddef>
#include <vector>

namespace LmCompute
{

class LmDevice;

class LMCOMPUTE_EXPORT LmDeviceManager
{
public:
    static LmDeviceManager& get();

    // Enumerates and prints the devices on the first call; returns whether one is compliant.
    bool initialize();
    // Deletes the listed devices and clears the current device.
    void finalize();

    size_t getNbDevices() const;
    const LmDevice* getDevice(int pIndex) const;
    LmDevice* editDevice(int pIndex);

    const LmDevice* getCurrentDevice() const;
    LmDevice* editCurrentDevice();
    void setCurrentDevice(LmDevice* pDevice);

protected:
    LmDeviceManager();
    ~LmDeviceManager();

private:
    LmDeviceManager(const LmDeviceManager&) = delete;
    LmDeviceManager& operator=(const LmDeviceManager&) = delete;

    std::vector<LmDevice*> _devices;
    LmDevice* _currentDevice;
    bool _isInitialized;
    bool _hasCompliantHardware;

    static LmDeviceManager* msInstance;
};

} // namespace LmCompute
