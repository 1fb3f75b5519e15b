/*
 * Forwards library start-up and shut-down to the compute library, keeping no state itself.
 */
#include <Lumarith/Lm.h>

#include <LmCompute/LmDataParallelPrimitives.h>

namespace Lm
{

void initialize()
{
    LmCompute::LmDataParallelPrimitives::initialize();
}

void finalize()
{
    LmCompute::LmDataParallelPrimitives::finalize();
}

} // namespace Lm
