#include <apps/lumarith/render/LmEmptyDistances.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>

namespace LmApp
{

std::vector<uint8_t> LmEmptyDistances::compute(const uint32_t* pWords, unsigned int pLevel)
{
    if (pLevel > cMaxLevel)
        return {};
    const int n = 1 << pLevel;
    const size_t nodes = size_t(n) * n * n;
    std::vector<uint8_t> sides(8 * nodes);
    for (unsigned int octant = 0; octant < 8; ++octant)
    {
        uint8_t* side = &sides[octant * nodes];
        // Towards the octant's side of each axis, and the sweep from that side back: a node's cube is one
        // more than the least of the cubes of the seven nodes beside it towards the octant.
        const int step[3] = {octant & 1u ? -1 : 1, octant & 2u ? -1 : 1, octant & 4u ? -1 : 1};
        auto sideAt = [&](int pX, int pY, int pZ) -> unsigned int
        {
            if (pX < 0 || pY < 0 || pZ < 0 || pX >= n || pY >= n || pZ >= n)
                return cMaxReach;
            return side[(size_t(pZ) * n + pY) * n + pX];
        };
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                {
                    const int x = step[0] > 0 ? n - 1 - i : i, y = step[1] > 0 ? n - 1 - j : j,
                              z = step[2] > 0 ? n - 1 - k : k;
                    const size_t node = (size_t(z) * n + y) * n + x;
                    if (!SlVoxelizer::LmLevelFormat::isEmpty(pWords[node]))
                    {
                        side[node] = 0;
                        continue;
                    }
                    unsigned int least = cMaxReach;
                    for (unsigned int beside = 1; beside < 8; ++beside)
                        least = std::min(least, sideAt(x + (beside & 1u ? step[0] : 0),
                                                       y + (beside & 2u ? step[1] : 0),
                                                       z + (beside & 4u ? step[2] : 0)));
                    side[node] = static_cast<uint8_t>(std::min(least + 1, cMaxReach));
                }
    }
    return sides;
}

} // namespace LmApp
