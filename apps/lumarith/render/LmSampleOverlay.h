#pragma once
// The byte image the performance monitor's overlay shows: per pixel, the number of samples the pixel's ray
// takes through the model (one per voxel of the drawn level inside the unit cube, before empty space is
// skipped), scaled so that the longest possible ray, along the cube's diagonal, is 255. Row 0 is the top
// row, as the overlay draws it.

#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRenderCamera.h>

#include <cstdint>
#include <vector>

namespace LmApp
{

class LmSampleOverlay
{
public:
    // Fills pImage with pWidth x pHeight bytes for pCamera (made for that size) on pThreads host threads.
    static void compute(const LmRayCastScene& pScene, const LmRenderCamera& pCamera, unsigned int pWidth,
                        unsigned int pHeight, unsigned int pThreads, std::vector<uint8_t>& pImage);
};

} // namespace LmApp
