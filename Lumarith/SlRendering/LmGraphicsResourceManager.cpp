#include <Lumarith/SlRendering/LmGraphicsResourceManager.h>

#include <cassert>
#include <cstdint>

namespace SlRendering
{

LmGraphicsResourceManager* LmGraphicsResourceManager::msInstance = nullptr;

LmGraphicsResourceManager& LmGraphicsResourceManager::get()
{
    if (msInstance == nullptr)
    {
        msInstance = new LmGraphicsResourceManager();
        assert(msInstance != nullptr && "msInstance != NULL");
    }
    return *msInstance;
}

LmGraphicsResourceManager::LmGraphicsResourceManager() = default;

LmGraphicsResourceManager::~LmGraphicsResourceManager()
{
    finalize();
}

bool LmGraphicsResourceManager::initialize()
{
    return false;
}

void LmGraphicsResourceManager::finalize() {}

size_t LmGraphicsResourceManager::getNbResources() const
{
    return _graphicsResources.size();
}

const LmGraphicsResource* LmGraphicsResourceManager::getResource(int pIndex) const
{
    // Widened and compared as unsigned, so a negative index is out of range too.
    const auto index = static_cast<uint64_t>(static_cast<int64_t>(pIndex));
    assert(index < _graphicsResources.size() && "pIndex < _graphicsResources.size()");
    if (index >= _graphicsResources.size())
    {
        return nullptr;
    }
    return _graphicsResources[index];
}

LmGraphicsResource* LmGraphicsResourceManager::editResource(int pIndex)
{
    const auto index = static_cast<uint64_t>(static_cast<int64_t>(pIndex));
    assert(index < _graphicsResources.size() && "pIndex < _graphicsResources.size()");
    if (index >= _graphicsResources.size())
    {
        return nullptr;
    }
    return _graphicsResources[index];
}

} // namespace SlRendering
