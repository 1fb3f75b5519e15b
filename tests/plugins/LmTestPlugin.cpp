// A working plug-in; LM_TEST_PLUGIN_NAME gives its name, so one source makes several libraries.

#include <Lumarith/SlUtils/LmPluginInterface.h>
#include <tests/plugins/LmTestPluginHooks.h>

#include <string>

namespace
{

LmTestDestructionObserver gObserver = nullptr;
void* gObserverContext = nullptr;
SlUtils::LmPluginManager* gLastManager = nullptr;

class LmTestPlugin : public SlUtils::LmPluginInterface
{
public:
    LmTestPlugin() : _name(LM_TEST_PLUGIN_NAME) {}

    ~LmTestPlugin() override
    {
        if (gObserver != nullptr)
        {
            gObserver(gObserverContext, _name.c_str());
        }
    }

    const std::string& getName() const override { return _name; }

private:
    std::string _name;
};

} // namespace

LM_TEST_PLUGIN_EXPORT SlUtils::LmPluginInterface* createPlugin(SlUtils::LmPluginManager* pManager)
{
    gLastManager = pManager;
    return new LmTestPlugin();
}

LM_TEST_PLUGIN_EXPORT void lmTestSetDestructionObserver(LmTestDestructionObserver pObserver, void* pContext)
{
    gObserver = pObserver;
    gObserverContext = pContext;
}

LM_TEST_PLUGIN_EXPORT SlUtils::LmPluginManager* lmTestLastManager()
{
    return gLastManager;
}
