#include <Lumarith/SlStructure/LmIDataProductionManager.h>

namespace SlStructure
{

LmIDataProductionManager::LmIDataProductionManager() = default;

LmIDataProductionManager::~LmIDataProductionManager() = default;

} // namespace SlStructure
