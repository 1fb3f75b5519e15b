#include <Lumarith/SlVoxelizer/Implementation/LmBorderPass.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <algorithm>
#include <memory>
#include <new>

namespace SlVoxelizer
{

LmBorderPass::LmBorderPass(LmLevelFiles& pFiles, unsigned int pChannel, RowCallback pOnRow,
                           const LmConversionRoute& pRoute)
    : _files(pFiles), _channel(pChannel), _onRow(std::move(pOnRow)), _route(pRoute),
      _resolution(pFiles.getNodeResolution())
{
}

void LmBorderPass::fillLevel(LmDataStructureIOHandler& pStore, const LmConversionRoute& pRoute,
                             LmProgressObserver& pProgress)
{
    pProgress.onBordersStart();
    const unsigned int channels = static_cast<unsigned int>(pStore.getDataTypes().size());
    const unsigned int resolution = pStore.getNodeResolution();
    LmLevelFiles& files = pStore.editLevelFiles();
    // The slabs report their own allocation failures; this catches the small bookkeeping of the pass.
    try
    {
        for (unsigned int channel = 0; channel < channels && files.isValid(); ++channel)
        {
            LmBorderPass(
                files, channel,
                [&](unsigned int pY, unsigned int pZ)
                { pProgress.onBordersRow(pY, pZ, resolution, channel, channels); },
                pRoute)
                .run();
        }
    }
    catch (const std::bad_alloc&)
    {
        files.fail("no memory to fill the borders of '" + files.getNodeFileName() + "'");
    }
}

bool LmBorderPass::run()
{
    // Borders that their writer filled already would be rewritten with the same bytes: only the rows are
    // reported, as a pass that fills them reports them.
    if (_files.areBordersFilled(_channel))
    {
        for (unsigned int z = 0; z < _resolution; ++z)
        {
            for (unsigned int y = 0; y < _resolution; ++y)
            {
                _onRow(y, z);
            }
        }
        return _files.isValid();
    }
    if (_route.getBorderHolding(_files.getLevel(), _files.getBrickBytes(_channel), _files.getBrickNumber()) ==
        LmConversionRoute::eWholeSlabs)
    {
        const unsigned int threads =
            _route.getThreadCountFor(_files.getBrickBytes(_channel) * _files.getBrickNumber());
        return threads > 1 && _resolution > 1 ? runWholeSlabsOnThreads(threads) : runWholeSlabs();
    }
    return runTiles();
}

// Each slab is a unit of its own: a thread reads it with the slabs on both sides and fills its borders; the
// calling thread reports its rows and writes it, slab after slab. A slab read beside the writing of its
// neighbour reads that neighbour's interiors, which the pass never changes, whatever the writes have reached.
bool LmBorderPass::runWholeSlabsOnThreads(unsigned int pThreads)
{
    struct Unit
    {
        std::unique_ptr<LmBrickSlab> slabs[3]; // below, current, above
    };
    std::vector<Unit> units(pThreads);
    auto produce = [&](size_t pZ, unsigned int pSlot)
    {
        Unit& unit = units[pSlot];
        for (std::unique_ptr<LmBrickSlab>& slab : unit.slabs)
        {
            if (!slab)
            {
                slab.reset(new LmBrickSlab(_files, {_channel}));
            }
        }
        const unsigned int z = static_cast<unsigned int>(pZ);
        const bool below = z > 0;
        const bool above = z + 1 < _resolution;
        if ((below && !unit.slabs[0]->read(z - 1)) || !unit.slabs[1]->read(z) ||
            (above && !unit.slabs[2]->read(z + 1)))
        {
            return false;
        }
        unit.slabs[1]->fillBorders(below ? unit.slabs[0].get() : nullptr,
                                   above ? unit.slabs[2].get() : nullptr, 0);
        return true;
    };
    auto commit = [&](size_t pZ, unsigned int pSlot)
    {
        for (unsigned int y = 0; y < _resolution; ++y)
        {
            _onRow(y, static_cast<unsigned int>(pZ));
        }
        return units[pSlot].slabs[1]->write(false);
    };
    LmOrderedWork::run(pThreads, _resolution, produce, commit);
    return _files.isValid();
}

// Borders are written from interiors only, which the pass never changes, so three slabs (below, current,
// above) hold everything a slab's borders need, and each slab is read once.
bool LmBorderPass::runWholeSlabs()
{
    std::unique_ptr<LmBrickSlab> below;
    std::unique_ptr<LmBrickSlab> current(new LmBrickSlab(_files, {_channel}));
    std::unique_ptr<LmBrickSlab> above;
    current->read(0);
    for (unsigned int z = 0; z < _resolution && _files.isValid(); ++z)
    {
        if (z + 1 < _resolution)
        {
            if (!above)
            {
                above.reset(new LmBrickSlab(_files, {_channel}));
            }
            above->read(z + 1);
        }
        else
        {
            above.reset();
        }
        for (unsigned int y = 0; y < _resolution; ++y)
        {
            _onRow(y, z);
        }
        current->fillBorders(below.get(), above.get(), 0);
        current->write(false);
        std::swap(below, current);
        std::swap(current, above);
    }
    return _files.isValid();
}

bool LmBorderPass::countRowBricks(int pZ, std::vector<size_t>& pCounts)
{
    pCounts.assign(_resolution, 0);
    if (pZ < 0 || pZ >= static_cast<int>(_resolution))
    {
        return true;
    }
    std::vector<uint32_t> words(_resolution);
    for (unsigned int y = 0; y < _resolution; ++y)
    {
        const uint64_t first = LmLevelFormat::getNodeNumber(_resolution, 0, y, static_cast<uint32_t>(pZ));
        if (!_files.readNodes(first, words.data(), words.size()))
        {
            return false;
        }
        pCounts[y] = static_cast<size_t>(std::count_if(
            words.begin(), words.end(), [](uint32_t pWord) { return !LmLevelFormat::isEmpty(pWord); }));
    }
    return true;
}

unsigned int LmBorderPass::tileEnd(unsigned int pY0, const std::vector<size_t>* pCounts[3]) const
{
    const size_t brickBytes = _files.getBrickBytes(_channel);
    auto rowBytes = [&](unsigned int pY)
    { return ((*pCounts[0])[pY] + (*pCounts[1])[pY] + (*pCounts[2])[pY]) * brickBytes; };
    // The tile [pY0, end) is read with its neighbour rows pY0 - 1 and end.
    size_t bytes = (pY0 > 0 ? rowBytes(pY0 - 1) : 0) + rowBytes(pY0);
    unsigned int end = pY0 + 1;
    while (end < _resolution)
    {
        const size_t grown = bytes + rowBytes(end) + (end + 1 < _resolution ? rowBytes(end + 1) : 0);
        if (!_route.fitsMemoryBudget(grown))
        {
            break;
        }
        bytes += rowBytes(end);
        ++end;
    }
    return end;
}

// Each tile of rows is read with the rows next to it from the slabs below, at and above it, its borders are
// filled and only its own rows are written back.
bool LmBorderPass::runTiles()
{
    std::vector<size_t> counts[3];
    if (!countRowBricks(-1, counts[0]) || !countRowBricks(0, counts[1]) || !countRowBricks(1, counts[2]))
    {
        return false;
    }
    LmBrickSlab below(_files, {_channel});
    LmBrickSlab current(_files, {_channel});
    LmBrickSlab above(_files, {_channel});
    for (unsigned int z = 0; z < _resolution && _files.isValid(); ++z)
    {
        const std::vector<size_t>* rows[3] = {&counts[0], &counts[1], &counts[2]};
        for (unsigned int y0 = 0; y0 < _resolution && _files.isValid();)
        {
            const unsigned int y1 = tileEnd(y0, rows);
            const unsigned int first = y0 > 0 ? y0 - 1 : 0;
            const unsigned int last = std::min(y1 + 1, _resolution);
            if (z > 0)
            {
                below.read(z - 1, first, last);
            }
            current.read(z, first, last);
            if (z + 1 < _resolution)
            {
                above.read(z + 1, first, last);
            }
            for (unsigned int y = y0; y < y1; ++y)
            {
                _onRow(y, z);
            }
            current.fillBorders(z > 0 ? &below : nullptr, z + 1 < _resolution ? &above : nullptr, 0, y0, y1);
            current.write(false, y0, y1);
            y0 = y1;
        }
        std::swap(counts[0], counts[1]);
        std::swap(counts[1], counts[2]);
        if (!countRowBricks(static_cast<int>(z) + 2, counts[2]))
        {
            return false;
        }
    }
    return _files.isValid();
}

} // namespace SlVoxelizer
