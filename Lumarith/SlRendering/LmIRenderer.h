#pragma once
// Abstract renderer of a pipeline's data structure, called once per frame with the
// current matrices and viewport.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlCore/LmISerializable.h>
#include <Lumarith/SlCore/LmTypes.h>

#include <cuda_runtime.h>

namespace SlRendering
{

class LUMARITH_EXPORT LmIRenderer : public SlCore::LmISerializable
{
public:
    // Runs this class's own finalize; a derived override is not reached from here.
    ~LmIRenderer() override;

    virtual void finalize();

    // The matrices are in the column-major order of glGetFloatv; the viewport is
    // (x, y, width, height) as given to glViewport. The empty body may be called by an
    // override.
    virtual void render(const float4x4& pModelMatrix, const float4x4& pViewMatrix,
                        const float4x4& pProjectionMatrix, const int4& pViewport) = 0;
    virtual void preRender(const float4x4& pModelMatrix, const float4x4& pViewMatrix,
                           const float4x4& pProjectionMatrix, const int4& pViewport);
    virtual void postRender(const float4x4& pModelMatrix, const float4x4& pViewMatrix,
                            const float4x4& pProjectionMatrix, const int4& pViewport);

    // What the flag controls is up to the renderer; the library never reads it.
    bool hasDynamicUpdate() const;
    void setDynamicUpdate(bool pFlag);

protected:
    LmIRenderer();

private:
    bool _dynamicUpdate;
};

} // namespace SlRendering
