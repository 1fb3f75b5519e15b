#pragma once
// The interface of the objects that plug-in libraries hand to the plug-in manager.
//
// A plug-in library exports, unmangled and with default visibility,
//     extern "C" __attribute__((visibility("default")))
//     SlUtils::LmPluginInterface* createPlugin(SlUtils::LmPluginManager* pManager);
// returning a new object, or null when it cannot create one. The manager later deletes the
// object through the virtual destructor, so its deletion runs inside the plug-in library.

#include <Lumarith/LumarithExport.h>

#include <string>

namespace SlUtils
{

class LUMARITH_EXPORT LmPluginInterface
{
public:
    // The class has no data: construction, copy and assignment copy nothing.
    LmPluginInterface();
    LmPluginInterface(const LmPluginInterface& pOther);
    LmPluginInterface& operator=(const LmPluginInterface& pOther);
    virtual ~LmPluginInterface();

    virtual const std::string& getName() const = 0;
};

} // namespace SlUtils
