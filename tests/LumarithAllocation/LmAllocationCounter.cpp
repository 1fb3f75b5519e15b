#include <tests/LumarithAllocation/LmAllocationCounter.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{

std::atomic<bool> sCounting{false};
std::atomic<size_t> sAllocations{0};

void* allocate(std::size_t pSize)
{
    if (sCounting.load(std::memory_order_relaxed))
    {
        sAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    void* pointer = std::malloc(pSize == 0 ? 1 : pSize);
    if (pointer == nullptr)
    {
        throw std::bad_alloc();
    }
    return pointer;
}

void* allocateAligned(std::size_t pSize, std::align_val_t pAlignment)
{
    if (sCounting.load(std::memory_order_relaxed))
    {
        sAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    const std::size_t alignment = static_cast<std::size_t>(pAlignment);
    const std::size_t size = (pSize + alignment - 1) / alignment * alignment;
    void* pointer = std::aligned_alloc(alignment, size == 0 ? alignment : size);
    if (pointer == nullptr)
    {
        throw std::bad_alloc();
    }
    return pointer;
}

} // namespace

void* operator new(std::size_t pSize)
{
    return allocate(pSize);
}
void* operator new[](std::size_t pSize)
{
    return allocate(pSize);
}
void* operator new(std::size_t pSize, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(pSize);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t pSize, const std::nothrow_t& pTag) noexcept
{
    return operator new(pSize, pTag);
}
void* operator new(std::size_t pSize, std::align_val_t pAlignment)
{
    return allocateAligned(pSize, pAlignment);
}
void* operator new[](std::size_t pSize, std::align_val_t pAlignment)
{
    return allocateAligned(pSize, pAlignment);
}
void operator delete(void* pPointer) noexcept
{
    std::free(pPointer);
}
void operator delete[](void* pPointer) noexcept
{
    std::free(pPointer);
}
void operator delete(void* pPointer, std::size_t) noexcept
{
    std::free(pPointer);
}
void operator delete[](void* pPointer, std::size_t) noexcept
{
    std::free(pPointer);
}
void operator delete(void* pPointer, std::align_val_t) noexcept
{
    std::free(pPointer);
}
void operator delete[](void* pPointer, std::align_val_t) noexcept
{
    std::free(pPointer);
}
void operator delete(void* pPointer, std::size_t, std::align_val_t) noexcept
{
    std::free(pPointer);
}
void operator delete[](void* pPointer, std::size_t, std::align_val_t) noexcept
{
    std::free(pPointer);
}

namespace LmTest
{

size_t allocationsDuring(const std::function<void()>& pCode)
{
    const size_t before = sAllocations.load();
    sCounting.store(true);
    pCode();
    sCounting.store(false);
    return sAllocations.load() - before;
}

} // namespace LmTest
