#include <Lumarith/SlVoxelizer/Implementation/LmMpiProgressReport.h>

#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

namespace SlVoxelizer
{

void LmMpiProgressReport::report(LmProgressObserver& pProgress, unsigned int pFinestLevel)
{
    const unsigned int nodes = LmLevelFormat::getNodeResolution(pFinestLevel);
    for (unsigned int z = 0; z < nodes; ++z)
    {
        pProgress.onVolumeSlab(z, nodes);
    }
    // The bricks were written with their borders: the border pass only reports the rows.
    pProgress.onConversionStep(2);
    pProgress.onBordersStart();
    reportRows(pProgress, nodes, true, 0);
    pProgress.onConversionStep(3);
    for (unsigned int level = pFinestLevel; level-- > 0;)
    {
        pProgress.onPyramidLevel(level);
        reportRows(pProgress, LmLevelFormat::getNodeResolution(level + 1), false, level);
        pProgress.onBordersStart();
        reportRows(pProgress, LmLevelFormat::getNodeResolution(level), true, level);
    }
}

// Every node row (y, z) of a level of pNodes nodes per axis, in z, y order: of its border pass, or filtered
// into level pLevel.
void LmMpiProgressReport::reportRows(LmProgressObserver& pProgress, unsigned int pNodes, bool pBorders,
                                     unsigned int pLevel)
{
    for (unsigned int z = 0; z < pNodes; ++z)
    {
        for (unsigned int y = 0; y < pNodes; ++y)
        {
            if (pBorders)
            {
                pProgress.onBordersRow(y, z, pNodes, 0, 1);
            }
            else
            {
                pProgress.onPyramidRow(pLevel, y, z, pNodes);
            }
        }
    }
}

} // namespace SlVoxelizer
