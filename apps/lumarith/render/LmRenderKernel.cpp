#include <apps/lumarith/render/LmRenderKernel.h>

namespace LmApp
{

LM_HOST_DEVICE uchar4 LmRenderKernel::pixelColour(const LmRenderKernelParameters& pParameters,
                                                  const LmRayCastScene& pScene, const float4& pRay)
{
    const float4 sum = castRay(pScene, pParameters.eye, {pRay.x, pRay.y, pRay.z});
    const float4& background = pParameters.background;
    const float rest = 1.0f - sum.w;
    return make_uchar4(toByte(sum.x + rest * background.x), toByte(sum.y + rest * background.y),
                       toByte(sum.z + rest * background.z), 255);
}

LM_PIXEL_CODE void LmRenderKernel::renderPixel(const LmRenderKernelParameters& pParameters,
                                               const LmRayCastScene& pScene, const float4& pRay,
                                               unsigned int pX, unsigned int pY)
{
    surf2Dwrite(pixelColour(pParameters, pScene, pRay), pParameters.colour,
                static_cast<int>(pX * sizeof(uchar4)), static_cast<int>(pY));
}

} // namespace LmApp
