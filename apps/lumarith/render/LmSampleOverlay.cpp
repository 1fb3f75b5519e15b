#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmSampleOverlay.h>

#include <algorithm>
#include <cmath>

namespace LmApp
{

void LmSampleOverlay::compute(const LmRayCastScene& pScene, const LmRenderCamera& pCamera,
                              unsigned int pWidth, unsigned int pHeight, unsigned int pThreads,
                              std::vector<uint8_t>& pImage)
{
    pImage.assign(size_t(pWidth) * pHeight, 0);
    const double longest = std::sqrt(3.0) * static_cast<double>(pScene.brickWidth << pScene.level);
    LmHostGrid::launch(pHeight, pThreads,
                       [&](unsigned int pRow, unsigned int)
                       {
                           // The camera's rows count from the bottom.
                           const unsigned int y = pHeight - 1 - pRow;
                           for (unsigned int x = 0; x < pWidth; ++x)
                           {
                               const double steps = static_cast<double>(
                                   countSteps(pScene, pCamera.eye(), pCamera.rayDirection(x, y)));
                               pImage[size_t(pRow) * pWidth + x] =
                                   static_cast<uint8_t>(std::min(255.0, std::round(255.0 * steps / longest)));
                           }
                       });
}

} // namespace LmApp
