#pragma once
// What the ray caster's tests draw, on levels built in host memory and through the render pipeline: blobs of
// density in a volume, most of whose nodes are empty, and transfer functions that try the empty-space skip.

#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <cuda_runtime.h> // make_float4

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace LmTest
{

// A ball of density 1 at its centre falling linearly to 0 at its radius; in voxels.
struct LmBlob
{
    double x, y, z, radius;
};

// The value of voxel (pX, pY, pZ) of the blobs, at the voxel's centre: the densest blob there, 0 to 255.
template <size_t N> uint8_t blobVoxel(const LmBlob (&pBlobs)[N], int pX, int pY, int pZ)
{
    double value = 0.0;
    for (const LmBlob& b : pBlobs)
    {
        const double dx = pX + 0.5 - b.x, dy = pY + 0.5 - b.y, dz = pZ + 0.5 - b.z;
        value = std::max(value, 1.0 - std::sqrt(dx * dx + dy * dy + dz * dz) / b.radius);
    }
    return uint8_t(std::lround(255.0 * value));
}

// A fog: value 0 is faintly opaque, so that empty space must show as much of it as zero voxels do.
inline std::vector<LmApp::LmControlPoint> fogTransfer()
{
    return {{0.0f, make_float4(0.2f, 0.9f, 0.2f, 0.03f)}, {1.0f, make_float4(1.0f, 1.0f, 1.0f, 0.3f)}};
}

// Clear at value 0, opaque white from just above it: the edges of the non-zero voxels show sharply.
inline std::vector<LmApp::LmControlPoint> opaqueAboveZeroTransfer()
{
    return {
        {0.0f, make_float4(1, 1, 1, 0)}, {0.002f, make_float4(1, 1, 1, 1)}, {1.0f, make_float4(1, 1, 1, 1)}};
}

// Only low values show: orange of opacity pOpacity at pPeak, clear again from pEnd on.
inline std::vector<LmApp::LmControlPoint> lowBandTransfer(float pPeak, float pOpacity, float pEnd)
{
    return {{0.0f, make_float4(0, 0, 0, 0)},
            {pPeak, make_float4(1, 0.5f, 0, pOpacity)},
            {pEnd, make_float4(0, 0, 0, 0)}};
}

} // namespace LmTest
