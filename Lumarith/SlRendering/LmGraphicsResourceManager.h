#pragma once
// Process-wide registry through which an application enumerates graphics resources by index.
// The library itself adds none to it; it does not own what it lists.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>

#include <cstddef>
#include <vector>

namespace SlRendering
{

class LUMARITH_EXPORT LmGraphicsResourceManager
{
public:
    // Creates the one instance on first use; it is never destroyed by the library.
    static LmGraphicsResourceManager& get();

    // Nothing to set up or tear down: both leave the registry as it is. initialize returns false.
    bool initialize();
    void finalize();

    size_t getNbResources() const;
    // pIndex must be in [0, getNbResources()); out of range gives null.
    const LmGraphicsResource* getResource(int pIndex) const;
    LmGraphicsResource* editResource(int pIndex);

    LmGraphicsResourceManager(const LmGraphicsResourceManager&) = delete;
    LmGraphicsResourceManager& operator=(const LmGraphicsResourceManager&) = delete;

protected:
    LmGraphicsResourceManager();
    ~LmGraphicsResourceManager();

    static LmGraphicsResourceManager* msInstance;

private:
    std::vector<LmGraphicsResource*> _graphicsResources;
};

} // namespace SlRendering
