#pragma once
// The emulated devices and the current one, as the control interface set them.

#include <LmCudaHostControl.h>

#include <vector>

namespace LmCudaHost
{

class LmCudaHostDeviceList
{
public:
    static LmCudaHostDeviceList& get();

    void set(const std::vector<DeviceDescription>& pDevices);

    int count() const { return int(_devices.size()); }
    bool isValid(int pDevice) const { return pDevice >= 0 && pDevice < count(); }
    const DeviceDescription& device(int pDevice) const { return _devices[size_t(pDevice)]; }

    int current() const { return _current; }
    void setCurrent(int pDevice) { _current = pDevice; }

    // cudaSuccess when a current device exists, cudaErrorNoDevice otherwise.
    cudaError_t requireDevice() const;
    // Memory of the current device; 0 without one.
    size_t currentMemory() const;

private:
    LmCudaHostDeviceList();

    std::vector<DeviceDescription> _devices;
    int _current = 0;
};

} // namespace LmCudaHost
