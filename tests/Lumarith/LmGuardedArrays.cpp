#include <tests/Lumarith/LmGuardedArrays.h>

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

struct GuardedBlock
{
    void* array = nullptr;
    void* mapping = nullptr;
    size_t length = 0;
};

// A fixed table: the replacement operators must not allocate.
GuardedBlock sBlocks[4096];
bool sActive = false;
unsigned int sGuardedCount = 0;

void* allocateGuarded(size_t pSize)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (pSize + page - 1) / page;
    const size_t length = (dataPages + 1) * page;
    for (GuardedBlock& block : sBlocks)
    {
        if (block.array != nullptr)
        {
            continue;
        }
        void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
        {
            return nullptr;
        }
        char* guard = static_cast<char*>(mapping) + dataPages * page;
        mprotect(guard, page, PROT_NONE);
        block = {guard - pSize, mapping, length};
        ++sGuardedCount;
        return block.array;
    }
    return nullptr;
}

bool releaseGuarded(void* pArray)
{
    for (GuardedBlock& block : sBlocks)
    {
        if (block.array == pArray && pArray != nullptr)
        {
            munmap(block.mapping, block.length);
            block = GuardedBlock();
            return true;
        }
    }
    return false;
}

} // namespace

void* operator new[](std::size_t pSize)
{
    void* array = nullptr;
    if (sActive && pSize > 0)
    {
        array = allocateGuarded(pSize);
    }
    if (array == nullptr)
    {
        array = std::malloc(pSize > 0 ? pSize : 1);
    }
    if (array == nullptr)
    {
        throw std::bad_alloc();
    }
    return array;
}

// The non-throwing form must come from here too, so that its arrays go back through the delete[] below: a
// sanitizer's own version would allocate them where that delete[] cannot free them.
void* operator new[](std::size_t pSize, const std::nothrow_t& /*pTag*/) noexcept
{
    try
    {
        return operator new[](pSize);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void operator delete[](void* pArray) noexcept
{
    if (!releaseGuarded(pArray))
    {
        std::free(pArray);
    }
}

void operator delete[](void* pArray, std::size_t /*pSize*/) noexcept
{
    operator delete[](pArray);
}

namespace LmTest
{

LmGuardedArrays::LmGuardedArrays()
{
    sGuardedCount = 0;
    sActive = true;
}

LmGuardedArrays::~LmGuardedArrays()
{
    sActive = false;
}

unsigned int LmGuardedArrays::guardedCount()
{
    return sGuardedCount;
}

} // namespace LmTest
