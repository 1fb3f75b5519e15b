#pragma once
// While a guard is alive, every array allocated with new[] ends exactly at the end of a page
// whose next page cannot be read, so a read one byte past its end faults at once: even inside a
// library that is not built with the sanitizers. For death-test children, where the process
// dies with the fault instead of reading on.

namespace LmTest
{

class LmGuardedArrays
{
public:
    LmGuardedArrays();
    ~LmGuardedArrays();

    LmGuardedArrays(const LmGuardedArrays&) = delete;
    LmGuardedArrays& operator=(const LmGuardedArrays&) = delete;

    // Arrays placed before a guard page since the guard was made.
    static unsigned int guardedCount();
};

} // namespace LmTest
