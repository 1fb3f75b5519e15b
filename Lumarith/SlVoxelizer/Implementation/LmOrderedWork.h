#pragma once
// Runs the units of a whole-level pass (node slabs, bands of node rows) on several threads and hands their
// results back in unit order: worker threads produce units in any order, the calling thread commits them one
// after the other, as the one-thread pass would have, so that brick numbers, file writes and progress reports
// keep their order. At most one unit per thread is produced and not yet committed, which bounds the memory
// their results hold.

#include <Lumarith/LumarithExport.h>

#include <cstddef>
#include <functional>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmOrderedWork
{
public:
    // Produces unit pUnit in the result slot pSlot (below the thread count; the slot of a unit is free again
    // once it is committed); false stops the work.
    typedef std::function<bool(size_t pUnit, unsigned int pSlot)> Produce;
    // Commits unit pUnit, produced in slot pSlot, on the calling thread; false stops the work.
    typedef std::function<bool(size_t pUnit, unsigned int pSlot)> Commit;

    // Produces and commits units 0 to pCount - 1 with pThreads worker threads (at least 1). False when a unit
    // could not be produced or committed; the units after it are then not committed, though some may have
    // been produced. An exception of a unit's production or commit (no memory) reaches the caller once the
    // workers have stopped, after the units before it are committed.
    static bool run(unsigned int pThreads, size_t pCount, const Produce& pProduce, const Commit& pCommit);

    // The threads of the machine that this process may run on; at least 1.
    static unsigned int getAvailableThreads();
};

} // namespace SlVoxelizer
