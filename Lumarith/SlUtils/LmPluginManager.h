#pragma once
// Process-wide registry of plug-ins: loads plug-in libraries by path, keeps each plug-in
// object with the library it came from, and deletes and unloads them all on request.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlUtils/LmPluginInterface.h>

#include <cstddef>
#include <string>
#include <vector>

namespace SlUtils
{

class LUMARITH_EXPORT LmPluginManager
{
public:
    // One loaded plug-in; the manager owns both the object and the library handle.
    struct PluginInfo
    {
        LmPluginInterface* _plugin;
        void* _handle;
    };

    // The "createPlugin" function every plug-in library exports (see LmPluginInterface.h).
    typedef LmPluginInterface* (*CreatePluginFunction)(LmPluginManager* pManager);

    static LmPluginManager& get();

    // Copies share the plug-in objects and library handles of the original; destroying a
    // manager releases its list only, never the plug-ins (that is unloadAll's job).
    LmPluginManager(const LmPluginManager& pOther);
    LmPluginManager& operator=(const LmPluginManager& pOther);
    ~LmPluginManager();

    // Loads every plug-in of pDirectory that getFilenames lists; it lists none, so plug-ins
    // are loaded one by one with loadPlugin.
    void loadPlugins(const std::string& pDirectory);

    // Loads the library at pFilename and records the plug-in its "createPlugin" returns; prints
    // "Plugin chargé : <name>" on success. False when the library cannot be loaded (nothing
    // recorded), has no "createPlugin" (library freed) or creates no plug-in (library kept
    // loaded, nothing recorded). A library loaded twice is recorded twice.
    bool loadPlugin(const std::string& pFilename);

    // Deletes each plug-in object, then frees its library, in load order; empties the list.
    void unloadAll();

    size_t getNbPlugins() const;

    // The plug-in at pIndex in load order, or null when pIndex is out of range.
    LmPluginInterface* getPlugin(int pIndex);

private:
    LmPluginManager();

    void getFilenames(const std::string& pDirectory, std::vector<std::string>& pFilenames) const;

    std::vector<PluginInfo> _plugins;

    static LmPluginManager* msInstance;
};

} // namespace SlUtils
