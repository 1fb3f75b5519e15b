#include <Lumarith/SlStructure/LmIDataStructure.h>

namespace SlStructure
{

LmIDataStructure::LmIDataStructure() = default;

LmIDataStructure::~LmIDataStructure()
{
    LmIDataStructure::finalize();
}

void LmIDataStructure::finalize() {}

} // namespace SlStructure
