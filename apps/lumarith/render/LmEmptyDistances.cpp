#include <apps/lumarith/render/LmEmptyDistances.h>
#include <apps/lumarith/render/LmHostGrid.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <algorithm>

namespace LmApp
{
namespace
{

// One octant's sides: a node's cube is one more than the least of the cubes of the seven nodes beside it
// towards the octant, so the sweep starts at the octant's far corner. Rows beyond the level's faces read
// pBeyond, a row of cMaxReach.
void sweepOctant(const uint32_t* pWords, int pNodes, unsigned int pOctant, const uint8_t* pBeyond,
                 uint8_t* pSides)
{
    const int n = pNodes;
    const int sx = pOctant & 1u ? -1 : 1, sy = pOctant & 2u ? -1 : 1, sz = pOctant & 4u ? -1 : 1;
    auto inside = [n](int pIndex) { return pIndex >= 0 && pIndex < n; };
    auto row = [&](int pY, int pZ) -> const uint8_t*
    { return inside(pY) && inside(pZ) ? pSides + (size_t(pZ) * n + pY) * n : pBeyond; };
    for (int k = 0; k < n; ++k)
    {
        const int z = sz > 0 ? n - 1 - k : k;
        for (int j = 0; j < n; ++j)
        {
            const int y = sy > 0 ? n - 1 - j : j;
            uint8_t* here = pSides + (size_t(z) * n + y) * n;
            const uint32_t* words = pWords + (size_t(z) * n + y) * n;
            const uint8_t *besideY = row(y + sy, z), *besideZ = row(y, z + sz),
                          *besideYZ = row(y + sy, z + sz);
            for (int i = 0; i < n; ++i)
            {
                const int x = sx > 0 ? n - 1 - i : i, next = x + sx;
                if (!SlVoxelizer::LmLevelFormat::isEmpty(words[x]))
                {
                    here[x] = 0;
                    continue;
                }
                unsigned int least = std::min({besideY[x], besideZ[x], besideYZ[x]});
                if (inside(next))
                    least = std::min({least, unsigned(here[next]), unsigned(besideY[next]),
                                      unsigned(besideZ[next]), unsigned(besideYZ[next])});
                here[x] = static_cast<uint8_t>(std::min(least + 1, LmEmptyDistances::cMaxReach));
            }
        }
    }
}

} // namespace

std::vector<uint8_t> LmEmptyDistances::compute(const uint32_t* pWords, unsigned int pLevel)
{
    if (pLevel > cMaxLevel)
        return {};
    const int n = 1 << pLevel;
    const size_t nodes = size_t(n) * n * n;
    std::vector<uint8_t> sides(8 * nodes);
    const std::vector<uint8_t> beyond(size_t(n), static_cast<uint8_t>(cMaxReach));
    // The octants are independent: one block each, on all cores.
    LmHostGrid::launch(8, 0,
                       [&](unsigned int pOctant, unsigned int)
                       { sweepOctant(pWords, n, pOctant, beyond.data(), &sides[pOctant * nodes]); });
    return sides;
}

} // namespace LmApp
