#pragma once
// Counts the allocations of the global operator new made while a piece of code runs. The
// replaced operators live in this small test program only, so the other test programs keep
// the sanitizers' own new and delete.

#include <cstddef>
#include <functional>

namespace LmTest
{

// Number of operator new calls (every form) made while pCode ran.
size_t allocationsDuring(const std::function<void()>& pCode);

} // namespace LmTest
