/*
 * Narrows 16-element double matrices to float in their existing element order.
 */
#include <LmGraphics/LmGraphicsUtils.h>

namespace LmGraphics
{

LmGraphicsUtils& LmGraphicsUtils::operator=(const LmGraphicsUtils& /*pOther*/)
{
    return *this;
}

void LmGraphicsUtils::copyGLMatrix(float* pDestination, const double* pSource)
{
    for (int i = 0; i < 16; ++i)
    {
        pDestination[i] = static_cast<float>(pSource[i]);
    }
}

// Each array must hold at least 16 elements. Sources and destinations are paired by number, and
// the pairs are independent of each other.
void LmGraphicsUtils::copyGLMatrices(float* pDestination1, const double* pSource1, float* pDestination2,
                                     const double* pSource2)
{
    for (int i = 0; i < 16; ++i)
    {
        pDestination1[i] = static_cast<float>(pSource1[i]);
        pDestination2[i] = static_cast<float>(pSource2[i]);
    }
}

} // namespace LmGraphics
