#pragma once
// Sets the memory budget of the whole-level passes for one scope, so that tests reach their tiled paths on
// small levels; and the work per thread, so that they reach their paths on threads.

#include <Lumarith/SlVoxelizer/Implementation/LmConversionRoute.h>

#include <cstddef>

namespace LmTest
{

class LmMemoryBudget
{
public:
    explicit LmMemoryBudget(size_t pBytes) { SlVoxelizer::LmConversionRoute::setMemoryBudget(pBytes); }
    ~LmMemoryBudget() { SlVoxelizer::LmConversionRoute::setMemoryBudget(0); }

    LmMemoryBudget(const LmMemoryBudget&) = delete;
    LmMemoryBudget& operator=(const LmMemoryBudget&) = delete;
};

// Runs every pass of a conversion on its threads, however small, for one scope.
class LmThreadGrain
{
public:
    LmThreadGrain() { SlVoxelizer::LmConversionRoute::setThreadGrain(1); }
    ~LmThreadGrain() { SlVoxelizer::LmConversionRoute::setThreadGrain(0); }

    LmThreadGrain(const LmThreadGrain&) = delete;
    LmThreadGrain& operator=(const LmThreadGrain&) = delete;
};

// Budgets that give tiles of one node row (nothing fits), of a few rows, and whole slabs.
const size_t cTileBudgets[] = {1, 40000, 0};

} // namespace LmTest
