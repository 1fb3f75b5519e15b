#pragma once
// Sets the memory budget of the whole-level passes for one scope, so that tests reach their tiled paths on
// small levels.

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

// Budgets that give tiles of one node row (nothing fits), of a few rows, and whole slabs.
const size_t cTileBudgets[] = {1, 40000, 0};

} // namespace LmTest
