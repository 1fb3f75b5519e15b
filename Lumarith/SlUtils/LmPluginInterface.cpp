#include <Lumarith/SlUtils/LmPluginInterface.h>

namespace SlUtils
{

LmPluginInterface::LmPluginInterface() = default;

LmPluginInterface::LmPluginInterface(const LmPluginInterface& /*pOther*/) {}

LmPluginInterface& LmPluginInterface::operator=(const LmPluginInterface& /*pOther*/)
{
    return *this;
}

// Defined here so the vtable and type information live in Lumarith, shared by all plug-ins.
LmPluginInterface::~LmPluginInterface() = default;

} // namespace SlUtils
