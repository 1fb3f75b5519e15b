#pragma once
// Receives the progress of the voxel model passes: the steps of a raw volume conversion, the node rows of
// the border pass and of the mipmap pyramid. The default implementation of every call prints the library's
// console line for it on the standard output, so an observer that wants those lines as well calls it.

#include <Lumarith/LumarithExport.h>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmProgressObserver
{
public:
    virtual ~LmProgressObserver();

    // Step pStep (1 to 3: read the data, update the borders, build the pyramid) of a conversion begins.
    virtual void onConversionStep(unsigned int pStep);
    // Node slab pZ of pNodeResolution has been written from the raw volume. Prints nothing.
    virtual void onVolumeSlab(unsigned int pZ, unsigned int pNodeResolution);
    // A border pass over a level begins.
    virtual void onBordersStart();
    // The borders of node row (y, z) of channel pChannel (of pChannels) are about to be filled; for a level
    // whose writer filled them already (a raw conversion, a pyramid level) the pass only reports the row.
    virtual void onBordersRow(unsigned int pY, unsigned int pZ, unsigned int pNodeResolution,
                              unsigned int pChannel, unsigned int pChannels);
    // Level pLevel of the pyramid is about to be built from the level below.
    virtual void onPyramidLevel(unsigned int pLevel);
    // Node row (y, z) of the finer level (pNodeResolution nodes per axis) is about to be filtered into level
    // pLevel.
    virtual void onPyramidRow(unsigned int pLevel, unsigned int pY, unsigned int pZ,
                              unsigned int pNodeResolution);

    // The observer that prints the console lines and nothing else; used where none is set.
    static LmProgressObserver& getConsole();
};

} // namespace SlVoxelizer
