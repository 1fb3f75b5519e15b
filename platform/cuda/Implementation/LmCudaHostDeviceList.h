#pragma once
// The emulated devices and the current one, as the control interface set them. Safe to use from
// several threads; a device is handed out as a copy, so a concurrent change cannot pull it away.

#include <LmCudaHostControl.h>

#include <mutex>
#include <vector>

namespace LmCudaHost
{

class LmCudaHostDeviceList
{
public:
    static LmCudaHostDeviceList& get();

    void set(const std::vector<DeviceDescription>& pDevices);

    int count() const;
    bool isValid(int pDevice) const;
    // False when pDevice is not a listed device.
    bool describe(int pDevice, DeviceDescription* pDescription) const;

    int current() const;
    // cudaErrorNoDevice without devices, cudaErrorInvalidDevice for an ordinal outside the list.
    cudaError_t setCurrent(int pDevice);

    // cudaSuccess when a current device exists, cudaErrorNoDevice otherwise.
    cudaError_t requireDevice() const;
    // Memory of the current device; 0 without one.
    size_t currentMemory() const;

private:
    LmCudaHostDeviceList();

    bool isListed(int pDevice) const { return pDevice >= 0 && size_t(pDevice) < _devices.size(); }

    mutable std::mutex _mutex;
    std::vector<DeviceDescription> _devices;
    int _current = 0;
};

} // namespace LmCudaHost
