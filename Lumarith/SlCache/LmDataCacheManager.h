#pragma once
// Base class of the applications' data cache managers (node and brick caches).

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCache/LmICacheManager.h>

namespace SlCache
{

class LUMARITH_EXPORT LmDataCacheManager : public LmICacheManager
{
public:
    ~LmDataCacheManager() override;

protected:
    LmDataCacheManager();
};

} // namespace SlCache
