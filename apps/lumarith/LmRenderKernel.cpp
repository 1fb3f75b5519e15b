#include "LmRenderKernel.h"
#include "LmHostGrid.h"

#include <cmath>

namespace LmApp
{
namespace
{

void renderPixel(const LmRenderKernelParameters& pParameters, unsigned int pX, unsigned int pY)
{
    const size_t index = size_t(pY) * pParameters.width + pX;
    const float4 ray = pParameters.rays[index];
    const float4 sum = castRay(pParameters.scene, pParameters.eye, {ray.x, ray.y, ray.z});
    const float4& background = pParameters.background;
    const float rest = 1.0f - sum.w;
    pParameters.colour[index] = make_uchar4(LmRenderKernel::toByte(sum.x + rest * background.x),
                                            LmRenderKernel::toByte(sum.y + rest * background.y),
                                            LmRenderKernel::toByte(sum.z + rest * background.z), 255);
}

} // namespace

unsigned char LmRenderKernel::toByte(float pValue)
{
    const float clamped = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
    return static_cast<unsigned char>(clamped * 255.0f + 0.5f);
}

void LmRenderKernel::launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads)
{
    const unsigned int blocksX = (pParameters.width + cBlockWidth - 1) / cBlockWidth;
    const unsigned int blocksY = (pParameters.height + cBlockWidth - 1) / cBlockWidth;
    LmHostGrid::launch(blocksX * blocksY, pThreads,
                       [&](unsigned int pBlock, unsigned int)
                       {
                           const unsigned int x0 = pBlock % blocksX * cBlockWidth;
                           const unsigned int y0 = pBlock / blocksX * cBlockWidth;
                           for (unsigned int y = y0; y < y0 + cBlockWidth && y < pParameters.height; ++y)
                               for (unsigned int x = x0; x < x0 + cBlockWidth && x < pParameters.width; ++x)
                                   renderPixel(pParameters, x, y);
                       });
}

} // namespace LmApp
