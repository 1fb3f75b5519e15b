#pragma once
// Abstract cache manager: owns a region of GPU memory that the engine fills on demand.

#include <Lumarith/LumarithExport.h>

namespace SlCache
{

class LUMARITH_EXPORT LmICacheManager
{
public:
    // Runs this class's own finalize; a derived override is not reached from here.
    virtual ~LmICacheManager();

    virtual void finalize();

protected:
    LmICacheManager();
};

} // namespace SlCache
