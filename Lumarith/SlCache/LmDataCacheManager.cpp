/*
 * Defines the constructor and destructor out of line, both with default behaviour.
 */
#include <Lumarith/SlCache/LmDataCacheManager.h>

namespace SlCache
{

LmDataCacheManager::LmDataCacheManager() = default;

LmDataCacheManager::~LmDataCacheManager() = default;

} // namespace SlCache
