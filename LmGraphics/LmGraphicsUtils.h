#pragma once
// Conversion of matrices read back from OpenGL in double precision (16 values, column
// major) into the single-precision arrays the rest of the engine uses.

#include <LmGraphics/LmGraphicsExport.h>

namespace LmGraphics
{

class LMGRAPHICS_EXPORT LmGraphicsUtils
{
public:
    LmGraphicsUtils() = default;
    LmGraphicsUtils(const LmGraphicsUtils& pOther) = default;
    LmGraphicsUtils& operator=(const LmGraphicsUtils& pOther);

    // pDestination[i] = pSource[i] as float, i = 0..15; no reordering.
    static void copyGLMatrix(float* pDestination, const double* pSource);
    // Both conversions in one pass over the 16 elements.
    static void copyGLMatrices(float* pDestination1, const double* pSource1, float* pDestination2,
                               const double* pSource2);
};

} // namespace LmGraphics
