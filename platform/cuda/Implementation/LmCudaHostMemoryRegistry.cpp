#include "Implementation/LmCudaHostMemoryRegistry.h"

#include <new>

namespace
{

// The alignment cudaMalloc guarantees on a GPU, so code that relies on it behaves alike here.
constexpr std::align_val_t cAlignment{256};

} // namespace

namespace LmCudaHost
{

LmCudaHostMemoryRegistry& LmCudaHostMemoryRegistry::get()
{
    // Never destroyed, so memory freed by static destructors of applications is still known.
    static LmCudaHostMemoryRegistry* registry = new LmCudaHostMemoryRegistry;
    return *registry;
}

void* LmCudaHostMemoryRegistry::allocate(size_t pBytes)
{
    void* pointer = ::operator new(pBytes, cAlignment, std::nothrow);
    if (pointer == nullptr)
    {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _ranges[reinterpret_cast<std::uintptr_t>(pointer)] = Range{pBytes, true};
    return pointer;
}

bool LmCudaHostMemoryRegistry::release(void* pPointer)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _ranges.find(reinterpret_cast<std::uintptr_t>(pPointer));
        if (found == _ranges.end() || !found->second.owned)
        {
            return false;
        }
        _ranges.erase(found);
    }
    ::operator delete(pPointer, cAlignment);
    return true;
}

bool LmCudaHostMemoryRegistry::adopt(void* pPointer, size_t pBytes)
{
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(pPointer);
    std::lock_guard<std::mutex> lock(_mutex);
    // An adopted range must not overlap a known one, or lookups would become ambiguous.
    auto next = _ranges.lower_bound(start);
    if (next != _ranges.end() && next->first < start + pBytes)
    {
        return false;
    }
    if (containing(start) != _ranges.end())
    {
        return false;
    }
    _ranges[start] = Range{pBytes, false};
    return true;
}

bool LmCudaHostMemoryRegistry::forget(void* pPointer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _ranges.find(reinterpret_cast<std::uintptr_t>(pPointer));
    if (found == _ranges.end() || found->second.owned)
    {
        return false;
    }
    _ranges.erase(found);
    return true;
}

std::map<std::uintptr_t, LmCudaHostMemoryRegistry::Range>::const_iterator
LmCudaHostMemoryRegistry::containing(std::uintptr_t pAddress) const
{
    auto after = _ranges.upper_bound(pAddress);
    if (after == _ranges.begin())
    {
        return _ranges.end();
    }
    auto candidate = std::prev(after);
    return pAddress - candidate->first < candidate->second.bytes ? candidate : _ranges.end();
}

LmCudaHostMemoryRegistry::Lookup LmCudaHostMemoryRegistry::find(const void* pPointer, size_t pBytes) const
{
    std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pPointer);
    std::lock_guard<std::mutex> lock(_mutex);
    auto range = containing(address);
    if (range == _ranges.end())
    {
        return Lookup::eUnknown;
    }
    size_t offset = address - range->first;
    return pBytes <= range->second.bytes - offset ? Lookup::eInside : Lookup::eOverrun;
}

size_t LmCudaHostMemoryRegistry::liveCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _ranges.size();
}

void LmCudaHostMemoryRegistry::releaseAll()
{
    std::map<std::uintptr_t, Range> ranges;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ranges.swap(_ranges);
    }
    for (const auto& range : ranges)
    {
        if (range.second.owned)
        {
            ::operator delete(reinterpret_cast<void*>(range.first), cAlignment);
        }
    }
}

} // namespace LmCudaHost
