#pragma once
// Start and stop of the Lumarith library: call initialize once before any GPU service of
// the library is used, and finalize once at shut-down while the CUDA device is still there.

#include <Lumarith/LumarithExport.h>

namespace Lm
{

// Sets up the compute library's shared CUDPP library handle; a second call before
// finalize changes nothing.
LUMARITH_EXPORT void initialize();

// Releases the compute library's plans and CUDPP library handle; without a preceding
// initialize it does nothing.
LUMARITH_EXPORT void finalize();

} // namespace Lm
