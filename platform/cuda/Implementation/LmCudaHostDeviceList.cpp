#include "Implementation/LmCudaHostDeviceList.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace
{

int hostClockRateKHz()
{
    std::ifstream file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    long kiloHertz = 0;
    if (file >> kiloHertz && kiloHertz > 0 && kiloHertz < 1000L * 1000L * 1000L)
    {
        return int(kiloHertz);
    }
    return 1000000;
}

size_t hostPhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
    {
        return size_t(1) << 30;
    }
    return size_t(pages) * size_t(pageSize);
}

} // namespace

namespace LmCudaHost
{

DeviceDescription defaultDevice()
{
    DeviceDescription device;
    device.name = "Lumarith host emulation device (CPU)";
    device.multiProcessorCount = std::max(1, int(std::thread::hardware_concurrency()));
    device.clockRate = hostClockRateKHz();
    device.totalGlobalMem = hostPhysicalMemory();
    return device;
}

void setDevices(const std::vector<DeviceDescription>& pDevices)
{
    LmCudaHostDeviceList::get().set(pDevices);
}

void restoreDefaultDevices()
{
    LmCudaHostDeviceList::get().set({defaultDevice()});
}

LmCudaHostDeviceList::LmCudaHostDeviceList() : _devices{defaultDevice()} {}

LmCudaHostDeviceList& LmCudaHostDeviceList::get()
{
    static LmCudaHostDeviceList* list = new LmCudaHostDeviceList;
    return *list;
}

void LmCudaHostDeviceList::set(const std::vector<DeviceDescription>& pDevices)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _devices = pDevices;
    _current = 0;
}

int LmCudaHostDeviceList::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_devices.size());
}

bool LmCudaHostDeviceList::isValid(int pDevice) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return isListed(pDevice);
}

bool LmCudaHostDeviceList::describe(int pDevice, DeviceDescription* pDescription) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isListed(pDevice))
    {
        return false;
    }
    *pDescription = _devices[size_t(pDevice)];
    return true;
}

int LmCudaHostDeviceList::current() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _current;
}

cudaError_t LmCudaHostDeviceList::setCurrent(int pDevice)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_devices.empty())
    {
        return cudaErrorNoDevice;
    }
    if (!isListed(pDevice))
    {
        return cudaErrorInvalidDevice;
    }
    _current = pDevice;
    return cudaSuccess;
}

cudaError_t LmCudaHostDeviceList::requireDevice() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return isListed(_current) ? cudaSuccess : cudaErrorNoDevice;
}

size_t LmCudaHostDeviceList::currentMemory() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return isListed(_current) ? _devices[size_t(_current)].totalGlobalMem : 0;
}

} // namespace LmCudaHost
