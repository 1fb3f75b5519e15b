/*
 * Converts this rank's share of the raw volume into the finest level's bricks in two passes over
 * the same units. count() finds how many bricks each unit will give, convert() turns the ranks'
 * sums into a first brick index, and build() then makes the bricks and writes them from that index
 * on. The MPI calls in convert() are collective, so a rank with no units, or one that has failed,
 * still goes through them in the same order as the others. Failures gather in pFailure and are
 * compared twice: before the files are created and after they are closed.
 */
#include <Lumarith/SlVoxelizer/Implementation/LmMpiFinestLevel.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiFailure.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelOutput.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelSlabs.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/Implementation/LmRawBandConverter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmRawVolumeSource.h>

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
// What the units being converted on a rank's threads may take together, at most.
const uint64_t cUnitBudget = uint64_t(1) << 30;

unsigned int finestLevelOf(const LmMpiJob& pJob)
{
    return LmLevelFormat::getFinestLevel(
        LmRAWFileReader::getPaddedResolution(pJob.size[0], pJob.size[1], pJob.size[2]), cBrickWidth);
}

// The units: the coarser slabs over the finest slabs that hold the volume, or the one finest slab of a level
// of one node.
unsigned int unitCount(const LmMpiJob& pJob)
{
    // Both divisions round up. If bricks were 32 voxels wide, 130 slices would give 5 finest slabs
    // and so 3 units, the last with only its lower slab inside the volume.
    const unsigned int dataSlabs = (pJob.size[2] + cBrickWidth - 1) / cBrickWidth;
    return finestLevelOf(pJob) > 0 ? (dataSlabs + 1) / 2 : 1;
}

// The volume, checked first so that a rank that cannot read it says why in the ranks' one message.
std::unique_ptr<LmVolumeSource> openInput(const LmMpiJob& pJob, LmMpiFailure& pFailure, std::string& pProblem)
{
    struct stat status;
    // The first factor is widened so that the whole product is taken in 64 bits: 2048 x 2048 x
    // 2048 voxels are already 2^33.
    const uint64_t expected = static_cast<uint64_t>(pJob.size[0]) * pJob.size[1] * pJob.size[2] *
                              LmDataTypeHandler::canalByteSize(pJob.type);
    if (stat(pJob.input.c_str(), &status) != 0)
    {
        pFailure.fail("cannot read '" + pJob.input + "': " + std::strerror(errno));
        return nullptr;
    }
    // The size must match exactly: a raw file carries no header here, so a wrong size or type in
    // the job shows only as a wrong byte count.
    if (static_cast<uint64_t>(status.st_size) != expected)
    {
        pFailure.fail("'" + pJob.input + "' holds " + std::to_string(status.st_size) + " bytes, but " +
                      std::to_string(expected) + " were expected");
        return nullptr;
    }
    std::unique_ptr<LmVolumeSource> input = LmRawVolumeSource::open(pJob.input, pJob.size, pJob.type);
    if (!input)
    {
        pFailure.fail("cannot read '" + pJob.input + "'");
        return nullptr;
    }
    // The source is given the address of the caller's string. convert() declares that string
    // before the source, so it is destroyed after it.
    input->reportProblemsTo(&pProblem);
    return input;
}
} // namespace

// The initializers depend on the order of the members in the header: _nodes is computed from
// _level, so _level must stay declared before it. The job is held by reference and must outlive
// this object.
LmMpiFinestLevel::LmMpiFinestLevel(const LmMpiJob& pJob, int pRank, int pRanks, unsigned int pThreads)
    : _job(pJob), _rank(pRank), _threads(std::max(1u, pThreads)), _level(finestLevelOf(pJob)),
      _nodes(LmLevelFormat::getNodeResolution(_level)), _units(unitCount(pJob), pRanks)
{
    const LmConversionRoute route(
        LmConversionRoute::eRawBands, pJob.size,
        LmRAWFileReader::getPaddedResolution(pJob.size[0], pJob.size[1], pJob.size[2]), {pJob.type},
        cBrickWidth, _threads);
    _bandRows = route.getThreadBandRows();
    _bandSliceBytes = route.getThreadBandSliceBytes();
}

unsigned int LmMpiFinestLevel::getFirstSlab(unsigned int pUnit) const
{
    // Unit 3 covers finest slabs 6 and 7, that is [6, 8), which are the two halves of slab 3 of
    // the level below. A level of one node has the single unit [0, 1).
    return _level > 0 ? 2 * pUnit : 0;
}

unsigned int LmMpiFinestLevel::getEndSlab(unsigned int pUnit) const
{
    return _level > 0 ? 2 * pUnit + 2 : 1;
}

// Estimates a unit as if every node held a brick: two finest slabs, a coarser slab with a quarter
// of the nodes of one of them, and the raw band. With 16 nodes per axis that is 512 + 64 = 576
// bricks plus the band. A unit of 300 MiB lets 3 threads run within the budget of 1024 MiB; a unit
// above the budget still gets one thread.
unsigned int LmMpiFinestLevel::getUnitThreads() const
{
    const uint64_t brickBytes = LmLevelFormat::getBrickBytes(cBrickWidth, _job.type);
    const uint64_t slabBricks = static_cast<uint64_t>(_nodes) * _nodes;
    const uint64_t unitBytes = (2 * slabBricks + slabBricks / 4) * brickBytes +
                               LmLevelFormat::getBrickSide(cBrickWidth) * _bandSliceBytes;
    return static_cast<unsigned int>(
        std::max<uint64_t>(1, std::min<uint64_t>(_threads, cUnitBudget / std::max<uint64_t>(1, unitBytes))));
}

bool LmMpiFinestLevel::convert(LmMpiLevelSlabs* pCoarser, LmMpiFailure& pFailure, uint64_t& pNonEmptyVoxels)
{
    std::string problem;
    std::unique_ptr<LmVolumeSource> input;
    // With more ranks than units some ranks have an empty range. They open no input, keep counts
    // empty and add 0 to the sums below.
    const bool converts = _units.getBegin(_rank) < _units.getEnd(_rank);
    if (converts)
    {
        input = openInput(_job, pFailure, problem);
    }
    const LmRawBandConverter bands(_job.size, _job.type, _job.input);
    std::vector<uint64_t> counts;
    if (input && !count(*input, bands, counts, pFailure))
    {
        // Only the first message is kept, so this one counts only when count() has not already
        // recorded a more exact cause.
        pFailure.fail(!problem.empty() ? problem : "the conversion of '" + _job.input + "' stopped");
    }
    uint64_t mine = 0;
    for (uint64_t unitCount : counts)
    {
        mine += unitCount;
    }
    uint64_t first = 0;
    uint64_t total = 0;
    // If the ranks count 5, 0 and 7 bricks, their first indices are 0, 5 and 5, and the total is
    // 12 on each of them.
    MPI_Exscan(&mine, &first, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(&mine, &total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    // MPI_Exscan leaves the receive buffer of rank 0 undefined, so its start is set here.
    if (_rank == 0)
    {
        first = 0;
    }
    // All ranks hold the same total, so one of them is enough to record the failure; agree()
    // spreads it.
    if (_rank == 0 && total > LmLevelFormat::cMaxBricks)
    {
        pFailure.fail("the finest level would hold " + std::to_string(total) + " bricks, more than " +
                      std::to_string(LmLevelFormat::cMaxBricks));
    }
    // The ranks must agree before open(), which deletes the files of an earlier model: a volume
    // that cannot be read or has too many bricks leaves those files alone.
    if (!pFailure.agree())
    {
        return false;
    }

    LmMpiLevelOutput output;
    // open() stands first in the condition because it is collective: a rank without input must
    // call it too, and only then skips build().
    if (output.open(_job.base, _level, _job.type, pFailure) && input &&
        !build(*input, bands, counts, first, output, pCoarser, pFailure, pNonEmptyVoxels))
    {
        pFailure.fail(!problem.empty() ? problem : "the conversion of '" + _job.input + "' stopped");
    }
    // The last rank that converts writes the empty slabs above the volume.
    if (!pFailure.failed() && _rank + 1 == _units.getActiveRanks())
    {
        // With 3 units the volume's slabs end at 6, so in a level of 8 nodes per axis slabs 6 and
        // 7 are written as empty.
        output.writeEmptySlabs(std::min(_nodes, getEndSlab(_units.getSlabCount() - 1)), _nodes, pFailure);
    }
    // This runs after a failure as well, because closing is collective. The agree() that follows
    // also covers errors met while writing and closing.
    output.close(pFailure);
    return pFailure.agree();
}

// Goes through the same units as build() but writes nothing. pCounts is indexed from the rank's
// first unit, so element 0 belongs to unit begin.
bool LmMpiFinestLevel::count(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                             std::vector<uint64_t>& pCounts, LmMpiFailure& pFailure) const
{
    const unsigned int begin = _units.getBegin(_rank);
    pCounts.assign(_units.getEnd(_rank) - begin, 0);
    LmMpiLevelSlabs geometry(_level, _job.type);
    std::vector<LmRawBandConverter::Unit> slots(_threads);
    auto countUnit = [&](size_t pUnit, unsigned int pSlot)
    {
        LmRawBandConverter::Unit& slot = slots[pSlot];
        // The band is allocated when a slot gets its first unit and is used again for the later
        // ones, so memory grows with the threads and not with the units.
        if (!slot.band.data && !pBands.allocateBand(slot.band, _bandSliceBytes, geometry.editGeometry()))
        {
            return false;
        }
        slot.occupied.resize(_nodes);
        const unsigned int unit = begin + static_cast<unsigned int>(pUnit);
        for (unsigned int z = getFirstSlab(unit); z < getEndSlab(unit); ++z)
        {
            // The rows go in bands, the last one cut at the level's edge: 8 nodes with bands of 3
            // rows give [0, 3), [3, 6) and [6, 8).
            for (unsigned int y0 = 0; y0 < _nodes; y0 += _bandRows)
            {
                // The bands of both slabs share the unit's own element of pCounts, which no other
                // unit touches, so the threads need no lock for it.
                if (!pBands.countBand(pInput, slot.band, z, y0, std::min(_nodes, y0 + _bandRows),
                                      slot.occupied, pCounts[pUnit]))
                {
                    return false;
                }
            }
        }
        return true;
    };
    // The counts are already in place when a unit ends, so the ordered step has nothing to do.
    const bool counted =
        LmOrderedWork::run(_threads, pCounts.size(), countUnit, [](size_t, unsigned int) { return true; });
    // A lack of memory is recorded here, before convert() adds its general message, because the
    // first message is the one kept.
    if (!geometry.isValid())
    {
        pFailure.fail(geometry.getFailure());
    }
    return counted;
}

// The units are converted on the rank's threads and written in their order on this one, which numbers their
// bricks after those of the units before them, as the raw reader's conversion on threads does.
bool LmMpiFinestLevel::build(LmVolumeSource& pInput, const LmRawBandConverter& pBands,
                             const std::vector<uint64_t>& pCounts, uint64_t pFirstBrick,
                             LmMpiLevelOutput& pOutput, LmMpiLevelSlabs* pCoarser, LmMpiFailure& pFailure,
                             uint64_t& pNonEmptyVoxels) const
{
    const unsigned int begin = _units.getBegin(_rank);
    // May be fewer threads than count() used, since each slot now holds whole slabs of bricks
    // besides its band.
    const unsigned int threads = getUnitThreads();
    LmMpiLevelSlabs finest(_level, _job.type);
    std::vector<LmRawBandConverter::Unit> slots(threads);
    auto produce = [&](size_t pUnit, unsigned int pSlot)
    {
        LmRawBandConverter::Unit& slot = slots[pSlot];
        // The finest slabs, the band and the filter stay with the slot from unit to unit. This
        // relies on a slot not being given to another unit until write has taken its results.
        if (!slot.band.data)
        {
            if (!pBands.allocateBand(slot.band, _bandSliceBytes, finest.editGeometry()))
            {
                return false;
            }
            slot.occupied.resize(_nodes);
            slot.finest[0] = finest.makeSlab();
            slot.finest[1] = finest.makeSlab();
            if (pCoarser != nullptr)
            {
                slot.filter.reset(
                    new LmCoarserSlabFilter(pCoarser->editGeometry(), pCoarser->getTypes(), true));
            }
        }
        // The slot may still hold the number of its previous unit, which write has already added
        // to the total.
        slot.nonEmptyVoxels = 0;
        const unsigned int unit = begin + static_cast<unsigned int>(pUnit);
        bool made = true;
        if (pCoarser == nullptr)
        {
            // A level of one node has no coarser level to filter into, so its only slab is
            // converted directly, in one band that covers all rows.
            slot.finest[0]->clear(0);
            made = pBands.convertBand(pInput, slot.band, 0, 0, _nodes, *slot.finest[0], slot.occupied,
                                      nullptr, true, slot.nonEmptyVoxels);
        }
        else
        {
            // write moves the coarser slab out of the slot, so each unit needs a new one, unlike
            // the finest slabs, which are used again.
            if (!slot.coarser)
            {
                slot.coarser = pCoarser->makeSlab();
            }
            made = pBands.convertCoarserUnit(pInput, slot.band, unit, _bandRows, *slot.finest[0],
                                             *slot.finest[1], slot.occupied, *slot.filter, *slot.coarser,
                                             slot.nonEmptyVoxels);
        }
        return made;
    };
    uint64_t next = pFirstBrick;
    auto write = [&](size_t pUnit, unsigned int pSlot)
    {
        LmRawBandConverter::Unit& slot = slots[pSlot];
        const unsigned int halves = pCoarser != nullptr ? 2 : 1;
        // The first indices of the later units and ranks were fixed by count(). A unit counted
        // with 10 bricks that now gave 11 would write its last one over the first brick of the
        // next unit, so any difference ends the conversion.
        if (slot.finest[0]->getBrickCount() + (halves == 2 ? slot.finest[1]->getBrickCount() : 0) !=
            pCounts[pUnit])
        {
            pFailure.fail("'" + _job.input + "' changed while it was read");
            return false;
        }
        pNonEmptyVoxels += slot.nonEmptyVoxels;
        // The lower slab goes first, so that brick numbers rise with the slab index, within a unit
        // as across units.
        for (unsigned int half = 0; half < halves; ++half)
        {
            if (!pOutput.writeSlab(*slot.finest[half], next, pFailure))
            {
                return false;
            }
            next += slot.finest[half]->getBrickCount();
        }
        if (pCoarser != nullptr)
        {
            // The slab leaves the slot only inside the assignment, after getZ() has given the key.
            // The slot's pointer is null afterwards, which makes produce create the next slab.
            pCoarser->editSlabs()[slot.coarser->getZ()] = std::move(slot.coarser);
        }
        return true;
    };
    const bool built = LmOrderedWork::run(threads, pCounts.size(), produce, write);
    // Both geometries can have run out of memory, the finest for bands and slabs, the coarser for
    // its slabs. pCoarser is null for a level of one node.
    for (const LmMpiLevelSlabs* level :
         {static_cast<const LmMpiLevelSlabs*>(&finest), static_cast<const LmMpiLevelSlabs*>(pCoarser)})
    {
        if (level != nullptr && !level->isValid())
        {
            pFailure.fail(level->getFailure());
        }
    }
    return built;
}

} // namespace SlVoxelizer
