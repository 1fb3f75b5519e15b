#include <Lumarith/SlUtils/LmPluginManager.h>

#include <dlfcn.h>
#include <iostream>

namespace SlUtils
{

LmPluginManager* LmPluginManager::msInstance = nullptr;

namespace
{

// UTF-8 text: "é" is the two bytes 0xC3 0xA9, which the size check holds the compiler to.
const char cLoadedMessage[] = "Plugin chargé : ";
static_assert(sizeof(cLoadedMessage) == 18, "the loaded-plug-in message must be UTF-8 text");

const char* const cCreatePluginName = "createPlugin";

// RTLD_NOW resolves every symbol of the library at load time, so a library with missing
// dependencies fails here with false instead of ending the process at its first call.
// RTLD_LOCAL keeps each plug-in's symbols to itself, so plug-ins that define the same names
// (every one defines createPlugin) cannot bind to each other's definitions.
const int cOpenFlags = RTLD_NOW | RTLD_LOCAL;

} // namespace

LmPluginManager& LmPluginManager::get()
{
    if (msInstance == nullptr)
    {
        msInstance = new LmPluginManager();
    }
    return *msInstance;
}

LmPluginManager::LmPluginManager() = default;

LmPluginManager::LmPluginManager(const LmPluginManager& pOther) = default;

LmPluginManager& LmPluginManager::operator=(const LmPluginManager& pOther) = default;

LmPluginManager::~LmPluginManager() = default;

void LmPluginManager::loadPlugins(const std::string& pDirectory)
{
    std::vector<std::string> filenames;
    getFilenames(pDirectory, filenames);
    for (const std::string& filename : filenames)
    {
        loadPlugin(pDirectory + "/" + filename);
    }
}

bool LmPluginManager::loadPlugin(const std::string& pFilename)
{
    // The loader reads an empty name as the running program itself, which is no plug-in.
    if (pFilename.empty())
    {
        return false;
    }
    void* handle = dlopen(pFilename.c_str(), cOpenFlags);
    if (handle == nullptr)
    {
        dlerror(); // clears the pending error so later dlerror() callers see their own
        return false;
    }

    void* symbol = dlsym(handle, cCreatePluginName);
    if (symbol == nullptr)
    {
        dlerror();
        dlclose(handle);
        return false;
    }

    // POSIX guarantees that a dlsym result converts to a function pointer.
    CreatePluginFunction createPlugin = reinterpret_cast<CreatePluginFunction>(symbol);
    LmPluginInterface* plugin = createPlugin(this);
    if (plugin == nullptr)
    {
        // Whatever the creation function left behind may still be in use, so the library
        // stays loaded.
        return false;
    }

    std::cout << cLoadedMessage << plugin->getName() << std::endl;
    _plugins.push_back(PluginInfo{plugin, handle});
    return true;
}

void LmPluginManager::unloadAll()
{
    for (PluginInfo& info : _plugins)
    {
        // The object's destructor is code of its library: delete first, then free.
        delete info._plugin;
        info._plugin = nullptr;
        dlclose(info._handle);
        info._handle = nullptr;
    }
    _plugins.clear();
}

size_t LmPluginManager::getNbPlugins() const
{
    return _plugins.size();
}

LmPluginInterface* LmPluginManager::getPlugin(int pIndex)
{
    if (pIndex < 0 || static_cast<size_t>(pIndex) >= _plugins.size())
    {
        return nullptr;
    }
    return _plugins[static_cast<size_t>(pIndex)]._plugin;
}

void LmPluginManager::getFilenames(const std::string& /*pDirectory*/,
                                   std::vector<std::string>& /*pFilenames*/) const
{
    // Directories are not scanned: applications name each plug-in library they want.
}

} // namespace SlUtils
