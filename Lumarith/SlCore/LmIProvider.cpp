/*
 * Supplies do-nothing bodies for providers, including one for the pure virtual initialize; the
 * destructor calls this class's own finalize.
 */
#include <Lumarith/SlCore/LmIProvider.h>

namespace SlCore
{

LmIProvider::LmIProvider() = default;

LmIProvider::~LmIProvider()
{
    LmIProvider::finalize();
}

void LmIProvider::initialize(SlStructure::LmIDataStructure* /*pDataStructure*/,
                             SlStructure::LmIDataProductionManager* /*pDataProductionManager*/)
{
}

void LmIProvider::finalize() {}

} // namespace SlCore
