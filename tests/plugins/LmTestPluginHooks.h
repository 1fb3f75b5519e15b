#pragma once
// Extra entry points of the test plug-ins, through which tests watch a plug-in's life cycle
// from the inside of its library.

namespace SlUtils
{
class LmPluginManager;
}

// Called by the plug-in object's destructor, inside the plug-in library, with its name.
typedef void (*LmTestDestructionObserver)(void* pContext, const char* pPluginName);

// "lmTestSetDestructionObserver": observer of every object of this library from now on.
typedef void (*LmTestSetDestructionObserverFunction)(LmTestDestructionObserver pObserver, void* pContext);

// "lmTestLastManager": the manager passed to the library's latest createPlugin call.
typedef SlUtils::LmPluginManager* (*LmTestLastManagerFunction)();

#define LM_TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
