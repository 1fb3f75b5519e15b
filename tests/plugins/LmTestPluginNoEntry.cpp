// A shared library that exports something, but no "createPlugin".

#include <tests/plugins/LmTestPluginHooks.h>

LM_TEST_PLUGIN_EXPORT int lmTestNotAPlugin()
{
    return 1;
}
