#include <Lumarith/SlRendering/LmIRenderer.h>

namespace SlRendering
{

LmIRenderer::LmIRenderer() : _dynamicUpdate(true) {}

LmIRenderer::~LmIRenderer()
{
    LmIRenderer::finalize();
}

void LmIRenderer::finalize() {}

void LmIRenderer::render(const float4x4& /*pModelMatrix*/, const float4x4& /*pViewMatrix*/,
                         const float4x4& /*pProjectionMatrix*/, const int4& /*pViewport*/)
{
}

void LmIRenderer::preRender(const float4x4& /*pModelMatrix*/, const float4x4& /*pViewMatrix*/,
                            const float4x4& /*pProjectionMatrix*/, const int4& /*pViewport*/)
{
}

void LmIRenderer::postRender(const float4x4& /*pModelMatrix*/, const float4x4& /*pViewMatrix*/,
                             const float4x4& /*pProjectionMatrix*/, const int4& /*pViewport*/)
{
}

bool LmIRenderer::hasDynamicUpdate() const
{
    return _dynamicUpdate;
}

void LmIRenderer::setDynamicUpdate(bool pFlag)
{
    _dynamicUpdate = pFlag;
}

} // namespace SlRendering
