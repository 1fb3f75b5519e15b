// A plug-in library that needs a function no loaded library defines, so it cannot be loaded
// with every symbol resolved.

#include <tests/plugins/LmTestPluginHooks.h>

namespace SlUtils
{
class LmPluginInterface;
}

extern "C" SlUtils::LmPluginInterface* lmTestFunctionDefinedNowhere();

LM_TEST_PLUGIN_EXPORT SlUtils::LmPluginInterface* createPlugin(SlUtils::LmPluginManager* /*pManager*/)
{
    return lmTestFunctionDefinedNowhere();
}
