#include "Implementation/LmCudppHostRadixSort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(_OPENMP)
#include <omp.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{

// Keys are sorted a byte at a time from the least significant: a pass's counters stay in the
// first-level cache, and its writes go to few enough places at once for the caches to gather them.
constexpr unsigned int cDigitBits = 8;
constexpr unsigned int cRadix = 1u << cDigitBits;
constexpr unsigned int cDigitMask = cRadix - 1;
constexpr unsigned int cDigits = 32 / cDigitBits;
// Below this many keys, moving each key into place costs less than counting digits.
constexpr size_t cInsertionSortLimit = 64;
// From this many keys on, the arrays outgrow the caches: their most significant differing bits then
// split them into buckets of about 2^cBucketBits keys, at most 2^cMaxSplitBits of them, and each
// bucket is sorted from its least significant digit in the caches.
constexpr size_t cSplitThreshold = size_t(1) << 17;
constexpr unsigned int cBucketBits = 12;
constexpr unsigned int cMaxSplitBits = 8;
constexpr size_t cMaxBuckets = size_t(1) << cMaxSplitBits;
// Each thread of a pass over all pairs takes at least this many.
constexpr size_t cThreadShare = size_t(1) << 16;
// A line of the caches, the unit the split writes past them.
constexpr size_t cLineBytes = 64;
// Scratch of at least a huge page of the memory manager is aligned to one and asks for them: a plan's
// first sort then maps its scratch a huge page at a time, not a small one, and releases it as fast.
constexpr size_t cHugePageBytes = size_t(2) << 20;

using Histogram = std::array<size_t, cRadix>;
using Histograms = std::array<Histogram, cDigits>;

// Keys and their values at the same offsets; values is null when only keys are sorted.
struct Pairs
{
    unsigned int* keys;
    unsigned int* values;

    Pairs operator+(size_t pOffset) const
    {
        return {keys + pOffset, values != nullptr ? values + pOffset : nullptr};
    }
};

// The digits a sort passes over, least significant first.
struct Passes
{
    std::array<unsigned int, cDigits> digits{};
    unsigned int count = 0;
};

// The bits [shift, shift + bits) of a key that choose its bucket in a split.
struct SplitDigit
{
    unsigned int shift;
    unsigned int bits;

    size_t of(unsigned int pKey) const { return (pKey >> shift) & ((1u << bits) - 1); }
    size_t buckets() const { return size_t(1) << bits; }
};

unsigned int digitOf(unsigned int pKey, unsigned int pDigit)
{
    return (pKey >> (pDigit * cDigitBits)) & cDigitMask;
}

// What the sort moves between its own arrays: a key alone, or a key with its value in the high half of
// 64 bits, so that a pair moves in one piece.
template <bool cWithValues> struct Element;

template <> struct Element<false>
{
    using Type = unsigned int;
    static Type load(const Pairs& pPairs, size_t pIndex) { return pPairs.keys[pIndex]; }
    static void store(Type pElement, const Pairs& pPairs, size_t pIndex) { pPairs.keys[pIndex] = pElement; }
};

template <> struct Element<true>
{
    using Type = std::uint64_t;
    static Type load(const Pairs& pPairs, size_t pIndex)
    {
        return pPairs.keys[pIndex] | Type(pPairs.values[pIndex]) << 32;
    }
    static void store(Type pElement, const Pairs& pPairs, size_t pIndex)
    {
        pPairs.keys[pIndex] = static_cast<unsigned int>(pElement);
        pPairs.values[pIndex] = static_cast<unsigned int>(pElement >> 32);
    }
};

template <class Type> unsigned int keyOf(Type pElement)
{
    return static_cast<unsigned int>(pElement);
}

template <class Type> constexpr size_t cLineElements = cLineBytes / sizeof(Type);

size_t lineRounded(size_t pBytes)
{
    return (pBytes + cLineBytes - 1) / cLineBytes * cLineBytes;
}

template <bool cWithValues> void insertionSort(const Pairs& pPairs, size_t pCount)
{
    unsigned int* keys = pPairs.keys;
    unsigned int* values = pPairs.values;
    for (size_t i = 1; i < pCount; ++i)
    {
        const unsigned int key = keys[i];
        const unsigned int value = cWithValues ? values[i] : 0u;
        size_t to = i;
        // Equal keys are not passed, which keeps the sort stable.
        for (; to > 0 && keys[to - 1] > key; --to)
        {
            keys[to] = keys[to - 1];
            if constexpr (cWithValues)
            {
                values[to] = values[to - 1];
            }
        }
        keys[to] = key;
        if constexpr (cWithValues)
        {
            values[to] = value;
        }
    }
}

// How many of the keys have each value of each digit, in one read of the elements.
template <class Type> void countDigits(const Type* pElements, size_t pCount, Histograms* pCounts)
{
    static_assert(cDigits == 4, "one count per digit below");
    Histograms& counts = *pCounts;
    for (size_t i = 0; i < pCount; ++i)
    {
        const unsigned int key = keyOf(pElements[i]);
        ++counts[0][digitOf(key, 0)];
        ++counts[1][digitOf(key, 1)];
        ++counts[2][digitOf(key, 2)];
        ++counts[3][digitOf(key, 3)];
    }
}

// The digits on which the keys differ: a digit that every key shares would leave the order as it is,
// so its pass is left out.
Passes passesNeeded(const Histograms& pCounts, unsigned int pAnyKey, size_t pCount)
{
    Passes passes;
    for (unsigned int digit = 0; digit < cDigits; ++digit)
    {
        if (pCounts[digit][digitOf(pAnyKey, digit)] != pCount)
        {
            passes.digits[passes.count++] = digit;
        }
    }
    return passes;
}

// Turns the count of each digit value into the offset of its first key.
void toStarts(size_t* pCounts, size_t pValues)
{
    size_t start = 0;
    for (size_t value = 0; value < pValues; ++value)
    {
        const size_t count = pCounts[value];
        pCounts[value] = start;
        start += count;
    }
}

// Moves every element to the place of its key's digit, in order: pStarts holds the counts of the
// digit's values.
template <class Type>
void scatter(const Type* pFrom, size_t pCount, unsigned int pDigit, Histogram pStarts, Type* pTo)
{
    toStarts(pStarts.data(), cRadix);
    for (size_t i = 0; i < pCount; ++i)
    {
        const Type element = pFrom[i];
        pTo[pStarts[digitOf(keyOf(element), pDigit)]++] = element;
    }
}

// The last pass of scatter, which puts keys and values back in their own arrays.
template <bool cWithValues>
void scatterHome(const typename Element<cWithValues>::Type* pFrom, size_t pCount, unsigned int pDigit,
                 Histogram pStarts, const Pairs& pHome)
{
    toStarts(pStarts.data(), cRadix);
    for (size_t i = 0; i < pCount; ++i)
    {
        const auto element = pFrom[i];
        Element<cWithValues>::store(element, pHome, pStarts[digitOf(keyOf(element), pDigit)]++);
    }
}

// Sorts the pCount elements of pBucket, which share their most significant key bits, with pSpare as
// large, and puts them in pHome.
template <bool cWithValues>
void sortBucket(typename Element<cWithValues>::Type* pBucket, size_t pCount,
                typename Element<cWithValues>::Type* pSpare, const Pairs& pHome)
{
    if (pCount == 0)
    {
        return;
    }
    Histograms counts{};
    countDigits(pBucket, pCount, &counts);
    const Passes passes = passesNeeded(counts, keyOf(pBucket[0]), pCount);
    if (passes.count == 0)
    {
        for (size_t i = 0; i < pCount; ++i)
        {
            Element<cWithValues>::store(pBucket[i], pHome, i);
        }
        return;
    }
    auto* from = pBucket;
    auto* to = pSpare;
    for (unsigned int pass = 0; pass + 1 < passes.count; ++pass)
    {
        scatter(from, pCount, passes.digits[pass], counts[passes.digits[pass]], to);
        std::swap(from, to);
    }
    const unsigned int last = passes.digits[passes.count - 1];
    scatterHome<cWithValues>(from, pCount, last, counts[last], pHome);
}

// How many low bits of the keys differ from key to key: above them all keys are the same.
unsigned int differingBits(const unsigned int* pKeys, size_t pCount, int pThreads)
{
    const unsigned int first = pKeys[0];
    unsigned int differences = 0;
#if defined(_OPENMP)
#pragma omp parallel for reduction(| : differences) num_threads(pThreads) if (pThreads > 1)
#else
    (void)pThreads;
#endif
    for (size_t i = 0; i < pCount; ++i)
    {
        differences |= pKeys[i] ^ first;
    }
    unsigned int bits = 0;
    for (; differences != 0; differences >>= 1)
    {
        ++bits;
    }
    return bits;
}

// Writes a line of the caches to line-aligned memory without reading that memory into them first.
void streamLine(const void* pLine, void* pTo)
{
#if defined(__SSE2__)
    for (size_t i = 0; i < cLineBytes / sizeof(__m128i); ++i)
    {
        _mm_stream_si128(static_cast<__m128i*>(pTo) + i,
                         _mm_load_si128(static_cast<const __m128i*>(pLine) + i));
    }
#else
    std::memcpy(pTo, pLine, cLineBytes);
#endif
}

// Moves every pair of pFrom to the bucket of its split digit in pTo, in order. pTo is larger than the
// caches, and its scattered writes would each read a line from memory first: the elements of each
// bucket gather in a line-sized block of pBlocks, and a block that fills a whole line of pTo is written
// past the caches. pStarts holds where each bucket begins; pTo and pBlocks are line-aligned.
template <bool cWithValues>
void split(const Pairs& pFrom, size_t pCount, SplitDigit pDigit, const size_t* pStarts,
           typename Element<cWithValues>::Type* pBlocks, typename Element<cWithValues>::Type* pTo)
{
    using Type = typename Element<cWithValues>::Type;
    constexpr size_t cLine = cLineElements<Type>;
    std::array<size_t, cMaxBuckets> next;
    std::copy(pStarts, pStarts + pDigit.buckets(), next.begin());
    for (size_t i = 0; i < pCount; ++i)
    {
        const Type element = Element<cWithValues>::load(pFrom, i);
        const size_t bucket = pDigit.of(keyOf(element));
        // An element bound for offset `to` waits in the slot of that offset's line.
        const size_t to = next[bucket]++;
        Type* block = pBlocks + bucket * cLine;
        block[to % cLine] = element;
        if ((to + 1) % cLine != 0)
        {
            continue;
        }
        const size_t line = to + 1 - cLine;
        if (line >= pStarts[bucket])
        {
            streamLine(block, pTo + line);
        }
        else
        {
            // The bucket's first line begins with elements of the bucket before.
            const size_t first = pStarts[bucket] - line;
            std::memcpy(pTo + pStarts[bucket], block + first, (cLine - first) * sizeof(Type));
        }
    }
    // What is left in each block goes to the start of its bucket's last line.
    for (size_t bucket = 0; bucket < pDigit.buckets(); ++bucket)
    {
        const size_t end = next[bucket];
        const size_t from = std::max(end / cLine * cLine, pStarts[bucket]);
        std::memcpy(pTo + from, pBlocks + bucket * cLine + from % cLine, (end - from) * sizeof(Type));
    }
#if defined(__SSE2__)
    // The lines written past the caches are in memory before anything reads them.
    _mm_sfence();
#endif
}

// The split for pCount keys that differ in their pBits low bits; no bits when they are not split.
SplitDigit splitDigitFor(size_t pCount, unsigned int pBits)
{
    if (pCount < cSplitThreshold || pBits <= cDigitBits)
    {
        return {0, 0};
    }
    unsigned int countBits = 0;
    while ((pCount >> countBits) > 1)
    {
        ++countBits;
    }
    const unsigned int bits =
        std::min({pBits, cMaxSplitBits, std::max(countBits, cBucketBits + 1) - cBucketBits});
    return {pBits - bits, bits};
}

// How many threads share a pass over all pCount pairs.
int passThreads(size_t pCount)
{
    const size_t shares = std::max(size_t(1), pCount / cThreadShare);
#if defined(_OPENMP)
    return int(std::min(size_t(omp_get_max_threads()), shares));
#else
    (void)shares;
    return 1;
#endif
}

// How many threads sort the buckets of pCount pairs split into buckets of at most pLargest: each needs
// a spare as large as the largest bucket, so there are no more of them than buckets that large would
// hold all pairs, which keeps their spares within the size of the pairs.
int bucketThreads(size_t pCount, size_t pLargest)
{
    return std::min(passThreads(pCount), int(std::min(size_t(INT32_MAX), pCount / pLargest)));
}

int threadNumber()
{
#if defined(_OPENMP)
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// The pairs a thread takes in a pass shared by pThreads threads: [begin, end) of the pCount.
struct Chunk
{
    size_t begin;
    size_t end;

    Chunk(size_t pCount, int pThreads, int pThread)
        : begin(pCount / size_t(pThreads) * size_t(pThread)),
          end(pThread + 1 == pThreads ? pCount : pCount / size_t(pThreads) * size_t(pThread + 1))
    {
    }
};

// Sorts pCount pairs of pData with scratch memory from pScratch(bytes); false when it cannot be had.
template <bool cWithValues, class Scratch> bool sortPairs(const Pairs& pData, size_t pCount, Scratch pScratch)
{
    using Type = typename Element<cWithValues>::Type;
    const int threads = passThreads(pCount);
    const unsigned int bits = differingBits(pData.keys, pCount, threads);
    if (bits == 0)
    {
        return true;
    }
    const SplitDigit digit = splitDigitFor(pCount, bits);
    const size_t buckets = digit.buckets();
    // Each thread's part of the pairs counts in each bucket, in the order of the parts.
    std::unique_ptr<size_t[]> partCounts(new (std::nothrow) size_t[size_t(threads) * buckets]());
    if (!partCounts)
    {
        return false;
    }
    if (digit.bits == 0)
    {
        partCounts[0] = pCount;
    }
    else
    {
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
        {
            const Chunk chunk(pCount, threads, threadNumber());
            size_t* counts = partCounts.get() + size_t(threadNumber()) * buckets;
            for (size_t i = chunk.begin; i < chunk.end; ++i)
            {
                ++counts[digit.of(pData.keys[i])];
            }
        }
    }
    // Where each bucket begins, and each part's pairs within it.
    std::array<size_t, cMaxBuckets> counts{};
    std::array<size_t, cMaxBuckets> starts{};
    size_t start = 0;
    for (size_t bucket = 0; bucket < buckets; ++bucket)
    {
        starts[bucket] = start;
        for (int part = 0; part < threads; ++part)
        {
            const size_t count = partCounts[size_t(part) * buckets + bucket];
            partCounts[size_t(part) * buckets + bucket] = start;
            start += count;
            counts[bucket] += count;
        }
    }
    const size_t largest = *std::max_element(counts.begin(), counts.begin() + buckets);
    const int sorters = digit.bits != 0 ? bucketThreads(pCount, largest) : 1;

    // The elements, a spare for the largest bucket's sort for each sorting thread, each thread's blocks
    // for the split.
    const size_t blockBytes = size_t(threads) * buckets * cLineBytes;
    if (pCount > (SIZE_MAX - blockBytes - cLineBytes * (2 + size_t(sorters))) / (2 * sizeof(Type)))
    {
        return false;
    }
    const size_t elementBytes = lineRounded(pCount * sizeof(Type));
    const size_t spareBytes = lineRounded(largest * sizeof(Type));
    unsigned char* scratch = pScratch(elementBytes + spareBytes * size_t(sorters) + blockBytes);
    if (scratch == nullptr)
    {
        return false;
    }
    Type* elements = reinterpret_cast<Type*>(scratch);
    unsigned char* spares = scratch + elementBytes;
    unsigned char* blocks = spares + spareBytes * size_t(sorters);

    if (digit.bits != 0)
    {
#if defined(_OPENMP)
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
        {
            const size_t part = size_t(threadNumber());
            const Chunk chunk(pCount, threads, int(part));
            split<cWithValues>(pData + chunk.begin, chunk.end - chunk.begin, digit,
                               partCounts.get() + part * buckets,
                               reinterpret_cast<Type*>(blocks + part * buckets * cLineBytes), elements);
        }
    }
    else
    {
        for (size_t i = 0; i < pCount; ++i)
        {
            elements[i] = Element<cWithValues>::load(pData, i);
        }
    }
    // Each bucket holds the keys of one value of the split digit; sorted by the bits below it, it
    // goes back to its place in pData. The buckets are apart, so threads sort them side by side.
#if defined(_OPENMP)
#pragma omp parallel for schedule(dynamic) num_threads(sorters) if (sorters > 1)
#endif
    for (size_t bucket = 0; bucket < buckets; ++bucket)
    {
        Type* spare = reinterpret_cast<Type*>(spares + spareBytes * size_t(threadNumber()));
        sortBucket<cWithValues>(elements + starts[bucket], counts[bucket], spare, pData + starts[bucket]);
    }
    return true;
}

} // namespace

namespace LmCudppHost
{

void LmCudppHostRadixSort::AlignedDelete::operator()(unsigned char* pStorage) const
{
    ::operator delete[](pStorage, std::align_val_t(alignment));
}

unsigned char* LmCudppHostRadixSort::scratch(size_t pBytes)
{
    if (_scratchBytes < pBytes)
    {
        _scratch.reset();
        _scratchBytes = 0;
        const size_t alignment = pBytes >= cHugePageBytes ? cHugePageBytes : cLineBytes;
        _scratch = std::unique_ptr<unsigned char[], AlignedDelete>(
            static_cast<unsigned char*>(::operator new[](pBytes, std::align_val_t(alignment), std::nothrow)),
            AlignedDelete{alignment});
        if (!_scratch)
        {
            return nullptr;
        }
        _scratchBytes = pBytes;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (alignment == cHugePageBytes)
        {
            // Only advice: without huge pages the scratch works as well.
            madvise(_scratch.get(), pBytes, MADV_HUGEPAGE);
        }
#endif
    }
    return _scratch.get();
}

bool LmCudppHostRadixSort::sort(unsigned int* pKeys, unsigned int* pValues, size_t pCount)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Pairs data{pKeys, pValues};
    auto scratch = [this](size_t pBytes) { return this->scratch(pBytes); };
    if (pValues != nullptr)
    {
        if (pCount < cInsertionSortLimit)
        {
            insertionSort<true>(data, pCount);
            return true;
        }
        return sortPairs<true>(data, pCount, scratch);
    }
    if (pCount < cInsertionSortLimit)
    {
        insertionSort<false>(data, pCount);
        return true;
    }
    return sortPairs<false>(data, pCount, scratch);
}

} // namespace LmCudppHost
