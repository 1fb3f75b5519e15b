#pragma once
// The render kernel: one thread per pixel over a grid of 16 x 16 blocks. A thread reads its pixel's ray
// direction from the ray map, casts the ray through the model from the eye, lays the result over the
// background and writes the pixel's colour.

#include "LmRayCaster.h"

#include <vector_types.h>

namespace LmApp
{

struct LmRenderKernelParameters
{
    LmRayCastScene scene;
    LmVec3 eye;
    float4 background; // r, g, b in [0, 1]
    unsigned int width;
    unsigned int height;
    const float4* rays; // ray map: width x height directions (x, y, z), row 0 at the bottom
    uchar4* colour;     // width x height RGBA pixels, row 0 at the bottom
};

class LmRenderKernel
{
public:
    static const unsigned int cBlockWidth = 16;

    // Runs the grid on pThreads host threads (0: all cores).
    static void launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads);

    // The byte of a colour component in [0, 1].
    static unsigned char toByte(float pValue);
};

} // namespace LmApp
