/*
 * Gives cache managers an empty default finalize, which the destructor calls by qualified name.
 */
#include <Lumarith/SlCache/LmICacheManager.h>

namespace SlCache
{

LmICacheManager::LmICacheManager() = default;

LmICacheManager::~LmICacheManager()
{
    LmICacheManager::finalize();
}

void LmICacheManager::finalize() {}

} // namespace SlCache
