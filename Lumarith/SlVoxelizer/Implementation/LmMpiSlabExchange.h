#pragma once
// Moves whole node slabs of one level between the ranks of an MPI conversion: the neighbours' slabs whose
// interiors give a rank's first and last slabs their borders, and the slabs that a coarser level gathers
// onto the rank that filters them. Every rank computes the same list of transfers and takes part in those
// that name it.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelSlabs.h>

#include <vector>

namespace SlVoxelizer
{

class LmMpiSlabRanges;

class LUMARITH_EXPORT LmMpiSlabExchange
{
public:
    struct Transfer
    {
        unsigned int slab;
        int from;
        int to;
    };

    // The slabs next to each rank's range that another rank holds: the slab below its first and the slab
    // above its last.
    static std::vector<Transfer> neighbours(const LmMpiSlabRanges& pRanges);
    // The slabs of pFiner (held as its ranges say) that the ranks filtering the next coarser level (as
    // pCoarser says) need from another rank.
    static std::vector<Transfer> gathering(const LmMpiSlabRanges& pFiner, const LmMpiSlabRanges& pCoarser);

    // Sends the slabs of pHeld that the transfers take from this rank (keeping them) and receives those that
    // they bring it into pReceived; pPhase tells the exchanges of one level apart. Every rank calls it with
    // the same transfers.
    static void run(const std::vector<Transfer>& pTransfers, unsigned int pPhase,
                    const LmMpiLevelSlabs& pHeld, LmMpiLevelSlabs& pReceived);
};

} // namespace SlVoxelizer
