#pragma once
// Report of the current OpenGL context on the standard output: driver strings and
// version, video-memory figures of the NVIDIA extension and compute-shader limits.

#include <LmGraphics/LmGraphicsExport.h>

namespace LmGraphics
{

class LMGRAPHICS_EXPORT LmGraphicsCore
{
public:
    LmGraphicsCore();
    LmGraphicsCore(const LmGraphicsCore& pOther);
    ~LmGraphicsCore();
    LmGraphicsCore& operator=(const LmGraphicsCore& pOther);

    // Needs a current context. Figures the driver cannot report print as 0, and the
    // report leaves the context's error state as it found it.
    static void printInfo();
};

} // namespace LmGraphics
