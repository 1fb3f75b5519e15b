#pragma once
// The render kernel: one thread per pixel over a grid of 16 x 16 blocks. A thread reads its pixel's ray
// direction from the ray map through a texture object, casts the ray through the model from the eye, lays
// the result over the background and writes the pixel's colour through a surface object. The transfer
// function is sampled through a texture reference that the caller binds to its table. The pixel's work is
// one source for both launches; the grid runs on host threads (LmRenderKernelHostLaunch.cpp) or on the
// device (LmRenderKernelCudaLaunch.cpp), whichever the build compiles.

#include <apps/lumarith/render/LmRayCaster.h>

#include <cuda_runtime.h>

// What a pixel calls, texture and surface objects, is device code in the GPU build.
#if defined(__CUDACC__)
#define LM_PIXEL_CODE __device__
#else
#define LM_PIXEL_CODE
#endif

namespace LmApp
{

struct LmRenderKernelParameters
{
    LmRayCastScene scene; // its transfer table is the one bound to transferTexture()
    LmVec3 eye;
    float4 background; // r, g, b in [0, 1]
    unsigned int width;
    unsigned int height;
    cudaTextureObject_t rays;     // float4 directions (x, y, z), one per pixel, row 0 at the bottom
    cudaSurfaceObject_t colour;   // uchar4 RGBA pixels, row 0 at the bottom
    unsigned int transferEntries; // entries of the table bound to transferTexture()
};

class LmRenderKernel
{
public:
    static constexpr unsigned int cBlockWidth = 16;

    // The texture reference the kernel samples the transfer function through (normalised coordinates,
    // linear filtering, clamped), and its name.
    static const void* transferTexture();
    static const char* transferTextureName() { return "transferFunctionTexture"; }

    // Runs the grid on pThreads host threads (0: all cores). False with the runtime's error when a texture
    // or surface access of the kernel faulted.
    static bool launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads,
                       cudaError_t& pError);

    // One pixel of the grid: the ray pRay of pixel (pX, pY) cast through pScene, whose transfer table the
    // launch has staged, laid over the background and written to the colour surface.
    LM_PIXEL_CODE static void renderPixel(const LmRenderKernelParameters& pParameters,
                                          const LmRayCastScene& pScene, const float4& pRay, unsigned int pX,
                                          unsigned int pY);
    // The colour renderPixel writes.
    LM_HOST_DEVICE static uchar4 pixelColour(const LmRenderKernelParameters& pParameters,
                                             const LmRayCastScene& pScene, const float4& pRay);

    // The byte of a colour component in [0, 1].
    LM_HOST_DEVICE static unsigned char toByte(float pValue)
    {
        const float clamped = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
        return static_cast<unsigned char>(clamped * 255.0f + 0.5f);
    }
};

} // namespace LmApp
