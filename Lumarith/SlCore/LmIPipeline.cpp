/*
 * Defines the constructor and destructor out of line; both are defaulted.
 */
#include <Lumarith/SlCore/LmIPipeline.h>

namespace SlCore
{

LmIPipeline::LmIPipeline() = default;

LmIPipeline::~LmIPipeline() = default;

} // namespace SlCore
