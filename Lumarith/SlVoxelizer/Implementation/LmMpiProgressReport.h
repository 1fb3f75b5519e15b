#pragma once
// What rank 0 of an MPI conversion reports once the model is written: the calls that the raw reader's
// conversion and pyramid make for a model of the same size, in the same order, so that the console lines
// and the log are those of the one-process run.

namespace SlVoxelizer
{

class LmProgressObserver;

class LmMpiProgressReport
{
public:
    // After step 1 began: the finest level pFinestLevel written, its borders, and every coarser level built
    // in whole slabs with its borders.
    static void report(LmProgressObserver& pProgress, unsigned int pFinestLevel);

private:
    static void reportRows(LmProgressObserver& pProgress, unsigned int pNodes, bool pBorders,
                           unsigned int pLevel);
};

} // namespace SlVoxelizer
