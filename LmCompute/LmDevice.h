#pragma once
// One CUDA device as listed by the device manager: its ordinal, name and checked properties.

#include <LmCompute/LmComputeExport.h>
#include <LmCompute/LmDeviceProperties.h>

#include <string>

namespace LmCompute
{

class LmDeviceManager;

class LMCOMPUTE_EXPORT LmDevice
{
public:
    LmDevice(const LmDevice& pOther);
    LmDevice& operator=(const LmDevice& pOther);

    // Prints "- device <index> has compute capability <major>.<minor>" from a fresh CUDA query.
    void printInfo() const;

    int getIndex() const { return _index; }
    const std::string& getName() const { return _name; }
    const LmDeviceProperties& getProperties() const { return _deviceProperties; }

    // Warp size of the device enumerated last; 32 until a device is enumerated.
    static int _warpSize;

protected:
    LmDevice();
    virtual ~LmDevice();

private:
    friend class LmDeviceManager;

    LmDeviceProperties _deviceProperties;
    int _index;
    std::string _name;
};

} // namespace LmCompute
