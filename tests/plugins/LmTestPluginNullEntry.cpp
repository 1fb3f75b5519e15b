// A plug-in library whose creation function declines to create a plug-in.

#include <tests/plugins/LmTestPluginHooks.h>

namespace SlUtils
{
class LmPluginInterface;
}

LM_TEST_PLUGIN_EXPORT SlUtils::LmPluginInterface* createPlugin(SlUtils::LmPluginManager* /*pManager*/)
{
    return nullptr;
}
