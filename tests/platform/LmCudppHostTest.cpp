#include <LmCudaHostControl.h>
#include <LmCudppHostControl.h>
#include <cuda_runtime.h>
#include <cudpp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

const CUDPPConfiguration cCompact = {CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT,
                                     CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};
const CUDPPConfiguration cSort = {CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT,
                                  CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};

// A device array of unsigned int, filled from and read back to host vectors.
class DeviceArray
{
public:
    explicit DeviceArray(size_t pCount, size_t pBytesPerElement = sizeof(unsigned int))
        : _bytes(pCount * pBytesPerElement)
    {
        EXPECT_EQ(cudaMalloc(&_pointer, _bytes), cudaSuccess);
    }
    ~DeviceArray() { EXPECT_EQ(cudaFree(_pointer), cudaSuccess); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    unsigned int* get() const { return static_cast<unsigned int*>(_pointer); }
    void upload(const std::vector<unsigned int>& pValues)
    {
        ASSERT_EQ(cudaMemcpy(_pointer, pValues.data(), pValues.size() * sizeof(unsigned int),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    std::vector<unsigned int> download(size_t pCount) const
    {
        std::vector<unsigned int> values(pCount);
        EXPECT_EQ(cudaMemcpy(values.data(), _pointer, pCount * sizeof(unsigned int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return values;
    }

private:
    void* _pointer = nullptr;
    size_t _bytes;
};

class LmCudppHostTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(cudppCreate(&_library), CUDPP_SUCCESS); }

    void TearDown() override
    {
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
        EXPECT_EQ(cudppDestroy(_library), CUDPP_SUCCESS);
        EXPECT_EQ(LmCudppHost::livePlanCount(), 0u);
        LmCudppHost::clearFailedCalls();
        LmCudppHost::resetCallCounts();
    }

    CUDPPHandle plan(const CUDPPConfiguration& pConfiguration, size_t pElements)
    {
        CUDPPHandle handle = 0;
        EXPECT_EQ(cudppPlan(_library, &handle, pConfiguration, pElements, 1, 0), CUDPP_SUCCESS);
        return handle;
    }

    CUDPPHandle _library = 0;
};

TEST_F(LmCudppHostTest, CompactionKeepsFlaggedElementsInInputOrder)
{
    const size_t n = 10007;
    std::mt19937 random(11);
    std::vector<unsigned int> values(n);
    std::vector<unsigned int> flags(n);
    for (size_t i = 0; i < n; ++i)
    {
        values[i] = random();
        flags[i] = random() % 3 == 0 ? 0u : random() % 5; // non-zero flags other than 1 count as set
    }
    std::vector<unsigned int> expected;
    for (size_t i = 0; i < n; ++i)
    {
        if (flags[i] != 0)
        {
            expected.push_back(values[i]);
        }
    }

    DeviceArray input(n), valid(n), output(n), count(1, sizeof(size_t));
    input.upload(values);
    valid.upload(flags);
    CUDPPHandle compactPlan = plan(cCompact, n);
    ASSERT_EQ(cudppCompact(compactPlan, output.get(), reinterpret_cast<size_t*>(count.get()), input.get(),
                           valid.get(), n),
              CUDPP_SUCCESS);
    size_t written = 0;
    ASSERT_EQ(cudaMemcpy(&written, count.get(), sizeof(written), cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(written, expected.size());
    EXPECT_EQ(output.download(written), expected);

    // Fewer elements than the plan was made for use the first ones only.
    ASSERT_EQ(cudppCompact(compactPlan, output.get(), reinterpret_cast<size_t*>(count.get()), input.get(),
                           valid.get(), 0),
              CUDPP_SUCCESS);
    ASSERT_EQ(cudaMemcpy(&written, count.get(), sizeof(written), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
}

// Checks one sort of pSize pairs against std::stable_sort, with few distinct keys over the full
// 32-bit range so that both equal keys and the high bits matter.
void checkKeyValueSort(CUDPPHandle pLibrary, size_t pSize, bool pKeysOnly)
{
    std::mt19937 random(5);
    std::vector<std::pair<unsigned int, unsigned int>> pairs(pSize);
    std::vector<unsigned int> keys(pSize), values(pSize);
    for (size_t i = 0; i < pSize; ++i)
    {
        keys[i] = (random() % 64) * 0x04000001u;
        values[i] = unsigned(i);
        pairs[i] = {keys[i], values[i]};
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& pA, const auto& pB) { return pA.first < pB.first; });

    DeviceArray deviceKeys(pSize), deviceValues(pSize);
    deviceKeys.upload(keys);
    deviceValues.upload(values);
    CUDPPConfiguration configuration = cSort;
    configuration.options |= pKeysOnly ? CUDPP_OPTION_KEYS_ONLY : CUDPP_OPTION_KEY_VALUE_PAIRS;
    CUDPPHandle sortPlan = 0;
    ASSERT_EQ(cudppPlan(pLibrary, &sortPlan, configuration, pSize, 1, 0), CUDPP_SUCCESS);
    ASSERT_EQ(cudppRadixSort(sortPlan, deviceKeys.get(), pKeysOnly ? nullptr : deviceValues.get(), pSize),
              CUDPP_SUCCESS);
    std::vector<unsigned int> sortedKeys = deviceKeys.download(pSize);
    std::vector<unsigned int> sortedValues = deviceValues.download(pSize);
    for (size_t i = 0; i < pSize; ++i)
    {
        ASSERT_EQ(sortedKeys[i], pairs[i].first) << i;
        ASSERT_EQ(sortedValues[i], pKeysOnly ? unsigned(i) : pairs[i].second) << i;
    }
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
}

TEST_F(LmCudppHostTest, RadixSortIsAscendingAndStableOnKeyValuePairs)
{
    // Large sorts take another path (all host cores) than small ones; both are checked.
    for (size_t size : {size_t(1), size_t(50000), (size_t(1) << 20) + 3})
    {
        for (bool keysOnly : {false, true})
        {
            SCOPED_TRACE(std::to_string(size) + (keysOnly ? " keys only" : " key-value"));
            checkKeyValueSort(_library, size, keysOnly);
        }
    }
}

// Keys of one kind for a sort: each element's key from the random source, its index and the count.
struct KeyPattern
{
    std::string name;
    std::function<unsigned int(std::mt19937&, size_t, size_t)> key;
};

unsigned int lowBits(unsigned int pValue, unsigned int pBits)
{
    return pBits >= 32 ? pValue : pValue & ((1u << pBits) - 1);
}

std::vector<KeyPattern> keyPatterns()
{
    std::vector<KeyPattern> patterns;
    // Random keys in their low bits only, from two values to the full range: many equal keys for few bits.
    for (unsigned int bits : {1u, 7u, 8u, 9u, 16u, 17u, 24u, 31u, 32u})
    {
        patterns.push_back({std::to_string(bits) + " random low bits",
                            [bits](std::mt19937& pRandom, size_t, size_t)
                            { return lowBits(pRandom(), bits); }});
    }
    const KeyPattern others[] = {
        {"random high byte", [](std::mt19937& pRandom, size_t, size_t) { return pRandom() & 0xFF000000u; }},
        {"shared high half",
         [](std::mt19937& pRandom, size_t, size_t) { return 0xABCD0000u | (pRandom() & 0xFFFFu); }},
        {"top bit and low byte",
         [](std::mt19937& pRandom, size_t, size_t) { return pRandom() & 0x800000FFu; }},
        {"64 keys over the range",
         [](std::mt19937& pRandom, size_t, size_t) { return (pRandom() % 64) * 0x04000001u; }},
        {"one key", [](std::mt19937&, size_t, size_t) { return 0x12345678u; }},
        {"mostly one key", [](std::mt19937& pRandom, size_t, size_t)
         { return pRandom() % 100 == 0 ? pRandom() : 0x80000000u; }},
        {"ascending", [](std::mt19937&, size_t pIndex, size_t) { return unsigned(pIndex * 3); }},
        {"descending", [](std::mt19937&, size_t pIndex, size_t pCount) { return unsigned(pCount - pIndex); }},
    };
    patterns.insert(patterns.end(), std::begin(others), std::end(others));
    return patterns;
}

// Sorts pKeys with pPlan (keys only when pKeysOnly, else with the values 0, 1, 2...) and compares keys
// and values with std::stable_sort of the same pairs.
void expectSortedLikeStableSort(CUDPPHandle pPlan, const std::vector<unsigned int>& pKeys, bool pKeysOnly)
{
    const size_t size = pKeys.size();
    std::vector<std::pair<unsigned int, unsigned int>> pairs(size);
    std::vector<unsigned int> values(size);
    for (size_t i = 0; i < size; ++i)
    {
        values[i] = unsigned(i);
        pairs[i] = {pKeys[i], values[i]};
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& pA, const auto& pB) { return pA.first < pB.first; });

    // One element more than sorted, which must stay as it is.
    DeviceArray deviceKeys(size + 1), deviceValues(size + 1);
    std::vector<unsigned int> keys = pKeys;
    keys.push_back(0xDEADBEEFu);
    values.push_back(0xDEADBEEFu);
    deviceKeys.upload(keys);
    deviceValues.upload(values);
    ASSERT_EQ(cudppRadixSort(pPlan, deviceKeys.get(), pKeysOnly ? nullptr : deviceValues.get(), size),
              CUDPP_SUCCESS);
    const std::vector<unsigned int> sortedKeys = deviceKeys.download(size + 1);
    const std::vector<unsigned int> sortedValues = deviceValues.download(size + 1);
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const unsigned int value = pKeysOnly ? unsigned(i) : pairs[i].second;
        if (sortedKeys[i] != pairs[i].first || sortedValues[i] != value)
        {
            ADD_FAILURE() << "at " << i << ": key " << sortedKeys[i] << " value " << sortedValues[i]
                          << ", expected " << pairs[i].first << " " << value;
            if (++wrong == 5)
            {
                return;
            }
        }
    }
    EXPECT_EQ(sortedKeys[size], 0xDEADBEEFu);
    EXPECT_EQ(sortedValues[size], 0xDEADBEEFu);
}

TEST_F(LmCudppHostTest, RadixSortMatchesStableSortForEveryKindOfKeysAndSize)
{
    // Sizes around the small and the large sorts' ways of working, mostly not powers of two.
    const size_t cSizes[] = {0, 1, 2, 63, 64, 65, 1000, 4099, 131077};
    const size_t largest = *std::max_element(std::begin(cSizes), std::end(cSizes));
    for (bool keysOnly : {false, true})
    {
        CUDPPConfiguration configuration = cSort;
        configuration.options |= keysOnly ? CUDPP_OPTION_KEYS_ONLY : CUDPP_OPTION_KEY_VALUE_PAIRS;
        // One plan for all sizes, as applications keep theirs.
        CUDPPHandle sortPlan = plan(configuration, largest);
        for (const KeyPattern& pattern : keyPatterns())
        {
            for (size_t size : cSizes)
            {
                SCOPED_TRACE(pattern.name + ", " + std::to_string(size) + (keysOnly ? " keys" : " pairs"));
                std::mt19937 random(unsigned(size) + 1);
                std::vector<unsigned int> keys(size);
                for (size_t i = 0; i < size; ++i)
                {
                    keys[i] = pattern.key(random, i, size);
                }
                expectSortedLikeStableSort(sortPlan, keys, keysOnly);
            }
        }
        EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
    }
}

TEST_F(LmCudppHostTest, ThreadsSortingWithOnePlanEachGetTheirOwnResult)
{
    static constexpr size_t size = 200003;
    CUDPPHandle sortPlan = plan(cSort, size);
    std::vector<std::thread> threads;
    for (unsigned int thread = 0; thread < 4; ++thread)
    {
        threads.emplace_back(
            [sortPlan, thread]
            {
                std::mt19937 random(thread);
                std::vector<unsigned int> keys(size);
                for (unsigned int& key : keys)
                {
                    key = random() >> thread;
                }
                expectSortedLikeStableSort(sortPlan, keys, false);
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
}

// Flags of one kind for a compaction, by the element's index and the random source.
struct FlagPattern
{
    const char* name;
    std::function<unsigned int(std::mt19937&, size_t, size_t)> flag;
};

TEST_F(LmCudppHostTest, CompactionMatchesCopyIfAndWritesNothingElse)
{
    const FlagPattern cPatterns[] = {
        {"none", [](std::mt19937&, size_t, size_t) { return 0u; }},
        {"all", [](std::mt19937&, size_t, size_t) { return 1u; }},
        {"random", [](std::mt19937& pRandom, size_t, size_t) { return pRandom() & 1u; }},
        {"random non-zero values",
         [](std::mt19937& pRandom, size_t, size_t) { return pRandom() % 4 * 0x40000000u; }},
        {"first only", [](std::mt19937&, size_t pIndex, size_t) { return pIndex == 0 ? 1u : 0u; }},
        {"last only",
         [](std::mt19937&, size_t pIndex, size_t pCount) { return pIndex + 1 == pCount ? 7u : 0u; }},
        {"all but the last",
         [](std::mt19937&, size_t pIndex, size_t pCount) { return pIndex + 1 == pCount ? 0u : 1u; }},
        {"alternating", [](std::mt19937&, size_t pIndex, size_t) { return unsigned(pIndex % 2); }},
    };
    const size_t cSizes[] = {0, 1, 2, 17, 1000, 65537};
    const unsigned int cUntouched = 0xDEADBEEFu;
    CUDPPHandle compactPlan = plan(cCompact, 65537);
    DeviceArray input(65537), valid(65537), output(65537), count(1, sizeof(size_t));
    size_t* deviceCount = reinterpret_cast<size_t*>(count.get());
    for (const FlagPattern& pattern : cPatterns)
    {
        for (size_t size : cSizes)
        {
            SCOPED_TRACE(std::string(pattern.name) + ", " + std::to_string(size));
            std::mt19937 random{unsigned(size)};
            std::vector<unsigned int> values(size), flags(size);
            for (size_t i = 0; i < size; ++i)
            {
                values[i] = random();
                flags[i] = pattern.flag(random, i, size);
            }
            std::vector<unsigned int> expected;
            std::copy_if(values.begin(), values.end(), std::back_inserter(expected),
                         [&](const unsigned int& pValue) { return flags[&pValue - values.data()] != 0; });

            input.upload(values);
            valid.upload(flags);
            output.upload(std::vector<unsigned int>(65537, cUntouched));
            ASSERT_EQ(cudppCompact(compactPlan, output.get(), deviceCount, input.get(), valid.get(), size),
                      CUDPP_SUCCESS);
            size_t written = 0;
            ASSERT_EQ(cudaMemcpy(&written, deviceCount, sizeof(written), cudaMemcpyDeviceToHost),
                      cudaSuccess);
            ASSERT_EQ(written, expected.size());
            const std::vector<unsigned int> result = output.download(65537);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), result.begin()));
            EXPECT_EQ(std::count(result.begin() + long(written), result.end(), cUntouched),
                      long(65537 - written));
        }
    }
    // The flags may be the input itself: its non-zero elements are kept.
    input.upload({0, 5, 0, 0, 9, 1});
    ASSERT_EQ(cudppCompact(compactPlan, output.get(), deviceCount, input.get(), input.get(), 6),
              CUDPP_SUCCESS);
    EXPECT_EQ(output.download(3), (std::vector<unsigned int>{5, 9, 1}));
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
}

TEST_F(LmCudppHostTest, KeysOnlyPlanNeedsNoValues)
{
    CUDPPConfiguration keysOnly = cSort;
    keysOnly.options |= CUDPP_OPTION_KEYS_ONLY;
    DeviceArray keys(4);
    keys.upload({4, 1, 3, 2});
    CUDPPHandle sortPlan = plan(keysOnly, 4);
    ASSERT_EQ(cudppRadixSort(sortPlan, keys.get(), nullptr, 4), CUDPP_SUCCESS);
    EXPECT_EQ(keys.download(4), (std::vector<unsigned int>{1, 2, 3, 4}));
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
}

TEST_F(LmCudppHostTest, PlansRefuseWhatTheyCannotCarryOut)
{
    struct PlanCase
    {
        CUDPPConfiguration configuration;
        size_t elements;
        size_t rows;
    };
    const PlanCase cases[] = {
        {{CUDPP_SCAN, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_FORWARD}, 16, 1},
        {{CUDPP_ALGORITHM_INVALID, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_FORWARD}, 16, 1},
        {{CUDPP_COMPACT, CUDPP_ADD, CUDPP_FLOAT, CUDPP_OPTION_FORWARD}, 16, 1},
        {{CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_ULONGLONG, CUDPP_OPTION_FORWARD}, 16, 1},
        {{CUDPP_COMPACT, CUDPP_OPERATOR_INVALID, CUDPP_UINT, CUDPP_OPTION_FORWARD}, 16, 1},
        {{CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_BACKWARD}, 16, 1},
        {{CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_EXCLUSIVE | CUDPP_OPTION_INCLUSIVE}, 16, 1},
        {{CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_FORWARD | CUDPP_OPTION_KEYS_ONLY}, 16, 1},
        {{CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_KEYS_ONLY | CUDPP_OPTION_KEY_VALUE_PAIRS},
         16,
         1},
        {{CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT, 0x100}, 16, 1},
        {cCompact, 0, 1},
        {cCompact, 16, 2},
        // Counts whose byte size does not fit in size_t would let short arrays pass the checks.
        {cCompact, std::numeric_limits<size_t>::max() / sizeof(unsigned int) + 2, 1},
        {cSort, std::numeric_limits<size_t>::max(), 1},
    };
    for (const PlanCase& planCase : cases)
    {
        SCOPED_TRACE("algorithm " + std::to_string(planCase.configuration.algorithm) + " datatype " +
                     std::to_string(planCase.configuration.datatype) + " options " +
                     std::to_string(planCase.configuration.options));
        CUDPPHandle handle = 77;
        EXPECT_EQ(cudppPlan(_library, &handle, planCase.configuration, planCase.elements, planCase.rows, 0),
                  CUDPP_ERROR_ILLEGAL_CONFIGURATION);
        EXPECT_EQ(handle, CUDPP_INVALID_HANDLE);
    }
    EXPECT_EQ(LmCudppHost::livePlanCount(), 0u);
}

TEST_F(LmCudppHostTest, PlansRememberTheirConfigurationAndSize)
{
    CUDPPHandle compactPlan = plan(cCompact, 1000);
    CUDPPConfiguration configuration{};
    size_t elements = 0;
    ASSERT_TRUE(LmCudppHost::planInfo(compactPlan, &configuration, &elements));
    EXPECT_EQ(configuration.algorithm, CUDPP_COMPACT);
    EXPECT_EQ(configuration.options, 5u);
    EXPECT_EQ(elements, 1000u);
    EXPECT_FALSE(LmCudppHost::planInfo(_library, nullptr, nullptr));
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
    EXPECT_FALSE(LmCudppHost::planInfo(compactPlan, nullptr, nullptr));
}

TEST(LmCudppHostResultTest, ResultsAndTheInvalidHandleHaveTheValuesApplicationsCompiledAgainst)
{
    const std::pair<CUDPPResult, int> cResults[] = {
        {CUDPP_SUCCESS, 0},
        {CUDPP_ERROR_INVALID_HANDLE, 1},
        {CUDPP_ERROR_ILLEGAL_CONFIGURATION, 2},
        {CUDPP_ERROR_INVALID_PLAN, 3},
        {CUDPP_ERROR_INSUFFICIENT_RESOURCES, 4},
        {CUDPP_ERROR_UNKNOWN, 9999},
    };
    for (const auto& result : cResults)
    {
        EXPECT_EQ(int(result.first), result.second);
    }
    EXPECT_EQ(CUDPPHandle(CUDPP_INVALID_HANDLE), CUDPPHandle(0xC0DABAD1u));
}

TEST_F(LmCudppHostTest, UnknownHandlesAreErrorsNotCrashes)
{
    CUDPPHandle handle = 0;
    EXPECT_EQ(cudppPlan(12345, &handle, cCompact, 16, 1, 0), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(handle, CUDPP_INVALID_HANDLE);
    EXPECT_EQ(cudppPlan(_library, nullptr, cCompact, 16, 1, 0), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppCreate(nullptr), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppDestroyPlan(0), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppDestroyPlan(CUDPP_INVALID_HANDLE), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppDestroyPlan(_library), CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppDestroy(12345), CUDPP_ERROR_INVALID_HANDLE);
    // Destroying no library is harmless, as deleting a null object is.
    EXPECT_EQ(cudppDestroy(0), CUDPP_SUCCESS);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), 1u);

    DeviceArray data(16), count(1, sizeof(size_t));
    size_t* deviceCount = reinterpret_cast<size_t*>(count.get());
    EXPECT_EQ(cudppCompact(0, data.get(), deviceCount, data.get(), data.get(), 16),
              CUDPP_ERROR_INVALID_HANDLE);
    EXPECT_EQ(cudppRadixSort(98765, data.get(), data.get(), 16), CUDPP_ERROR_INVALID_HANDLE);

    // A plan of one algorithm cannot run the other.
    CUDPPHandle sortPlan = plan(cSort, 16);
    EXPECT_EQ(cudppCompact(sortPlan, data.get(), deviceCount, data.get(), data.get(), 16),
              CUDPP_ERROR_INVALID_PLAN);
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_ERROR_INVALID_HANDLE);
}

TEST_F(LmCudppHostTest, MoreElementsThanThePlanWasMadeForAreRefused)
{
    DeviceArray a(32), b(32), c(32), count(1, sizeof(size_t));
    CUDPPHandle compactPlan = plan(cCompact, 16);
    CUDPPHandle sortPlan = plan(cSort, 16);
    EXPECT_EQ(
        cudppCompact(compactPlan, a.get(), reinterpret_cast<size_t*>(count.get()), b.get(), c.get(), 17),
        CUDPP_ERROR_ILLEGAL_CONFIGURATION);
    EXPECT_EQ(cudppRadixSort(sortPlan, a.get(), b.get(), 17), CUDPP_ERROR_ILLEGAL_CONFIGURATION);
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
}

TEST_F(LmCudppHostTest, NullForeignShortAndOverlappingArraysAreRefused)
{
    DeviceArray in(16), valid(16), out(16), shortArray(8), count(1, sizeof(size_t));
    size_t* deviceCount = reinterpret_cast<size_t*>(count.get());
    std::vector<unsigned int> host(16, 1);
    size_t hostCount = 0;
    CUDPPHandle compactPlan = plan(cCompact, 16);
    CUDPPHandle sortPlan = plan(cSort, 16);

    const unsigned int* validFlags = valid.get();
    const CUDPPResult compactResults[] = {
        cudppCompact(compactPlan, nullptr, deviceCount, in.get(), validFlags, 16),
        cudppCompact(compactPlan, out.get(), nullptr, in.get(), validFlags, 16),
        cudppCompact(compactPlan, out.get(), deviceCount, nullptr, validFlags, 16),
        cudppCompact(compactPlan, out.get(), deviceCount, in.get(), nullptr, 16),
        cudppCompact(compactPlan, host.data(), deviceCount, in.get(), validFlags, 16),
        cudppCompact(compactPlan, out.get(), &hostCount, in.get(), validFlags, 16),
        cudppCompact(compactPlan, out.get(), deviceCount, host.data(), validFlags, 16),
        cudppCompact(compactPlan, out.get(), deviceCount, in.get(), host.data(), 16),
        cudppCompact(compactPlan, shortArray.get(), deviceCount, in.get(), validFlags, 16),
        cudppCompact(compactPlan, in.get(), deviceCount, in.get(), validFlags, 16),
    };
    for (CUDPPResult result : compactResults)
    {
        EXPECT_EQ(result, CUDPP_ERROR_ILLEGAL_CONFIGURATION);
    }
    EXPECT_EQ(hostCount, 0u);

    const CUDPPResult sortResults[] = {
        cudppRadixSort(sortPlan, nullptr, out.get(), 16),
        cudppRadixSort(sortPlan, in.get(), nullptr, 16),
        cudppRadixSort(sortPlan, host.data(), out.get(), 16),
        cudppRadixSort(sortPlan, in.get(), host.data(), 16),
        cudppRadixSort(sortPlan, in.get(), shortArray.get(), 16),
        cudppRadixSort(sortPlan, in.get(), in.get() + 4, 16),
    };
    for (CUDPPResult result : sortResults)
    {
        EXPECT_EQ(result, CUDPP_ERROR_ILLEGAL_CONFIGURATION);
    }
    EXPECT_EQ(host, std::vector<unsigned int>(16, 1));
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
}

TEST_F(LmCudppHostTest, AdoptedHostMemoryIsAccepted)
{
    std::vector<unsigned int> keys = {3, 1, 2};
    std::vector<unsigned int> values = {30, 10, 20};
    ASSERT_EQ(LmCudaHost::adoptHostMemory(keys.data(), keys.size() * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(LmCudaHost::adoptHostMemory(values.data(), values.size() * sizeof(unsigned int)), cudaSuccess);
    CUDPPHandle sortPlan = plan(cSort, 3);
    EXPECT_EQ(cudppRadixSort(sortPlan, keys.data(), values.data(), 3), CUDPP_SUCCESS);
    EXPECT_EQ(values, (std::vector<unsigned int>{10, 20, 30}));
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
    EXPECT_EQ(LmCudaHost::releaseHostMemory(keys.data()), cudaSuccess);
    EXPECT_EQ(LmCudaHost::releaseHostMemory(values.data()), cudaSuccess);
}

TEST_F(LmCudppHostTest, DestroyingALibraryLeavesItsPlansToBeDestroyed)
{
    CUDPPHandle other = 0;
    ASSERT_EQ(cudppCreate(&other), CUDPP_SUCCESS);
    EXPECT_NE(other, _library);
    CUDPPHandle otherPlan = 0;
    ASSERT_EQ(cudppPlan(other, &otherPlan, cSort, 8, 1, 0), CUDPP_SUCCESS);
    ASSERT_EQ(cudppDestroy(other), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroy(other), CUDPP_ERROR_INVALID_HANDLE);

    // The orphaned plan is still live, still counted, and still released by its own call.
    EXPECT_EQ(LmCudppHost::livePlanCount(), 1u);
    DeviceArray keys(8), values(8);
    keys.upload({8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(cudppRadixSort(otherPlan, keys.get(), values.get(), 8), CUDPP_SUCCESS);
    EXPECT_EQ(keys.download(2), (std::vector<unsigned int>{1, 2}));
    EXPECT_EQ(cudppDestroyPlan(otherPlan), CUDPP_SUCCESS);
    EXPECT_EQ(LmCudppHost::livePlanCount(), 0u);
}

TEST_F(LmCudppHostTest, WithoutDeviceNeitherLibrariesNorPlansAreMade)
{
    LmCudaHost::setDevices({});
    CUDPPHandle library = 0;
    EXPECT_EQ(cudppCreate(&library), CUDPP_ERROR_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(library, 0u);
    CUDPPHandle handle = 0;
    EXPECT_EQ(cudppPlan(_library, &handle, cCompact, 16, 1, 0), CUDPP_ERROR_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(handle, CUDPP_INVALID_HANDLE);
    EXPECT_EQ(LmCudppHost::livePlanCount(), 0u);
}

TEST_F(LmCudppHostTest, ADeviceResetEndsThePlansButNotTheirHandles)
{
    CUDPPHandle sortPlan = plan(cSort, 4);
    CUDPPHandle compactPlan = plan(cCompact, 4);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);

    DeviceArray keys(4), values(4), count(1, sizeof(size_t));
    keys.upload({4, 3, 2, 1});
    EXPECT_EQ(cudppRadixSort(sortPlan, keys.get(), values.get(), 4), CUDPP_ERROR_INVALID_PLAN);
    EXPECT_EQ(cudppCompact(compactPlan, values.get(), reinterpret_cast<size_t*>(count.get()), keys.get(),
                           keys.get(), 4),
              CUDPP_ERROR_INVALID_PLAN);
    EXPECT_EQ(keys.download(4), (std::vector<unsigned int>{4, 3, 2, 1}));
    // Their handles are still released by their own call, leaving no runtime error behind.
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmCudppHostTest, ScheduledFailuresAndCallCounts)
{
    LmCudppHost::resetCallCounts();
    LmCudppHost::failCall("cudppPlan", 2, CUDPP_ERROR_INSUFFICIENT_RESOURCES);
    CUDPPHandle first = plan(cCompact, 8);
    CUDPPHandle second = 55;
    EXPECT_EQ(cudppPlan(_library, &second, cCompact, 8, 1, 0), CUDPP_ERROR_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(second, CUDPP_INVALID_HANDLE);
    EXPECT_EQ(LmCudppHost::livePlanCount(), 1u);
    EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 2u);

    LmCudppHost::failCall("cudppDestroyPlan", 1, CUDPP_ERROR_UNKNOWN);
    EXPECT_EQ(cudppDestroyPlan(first), CUDPP_ERROR_UNKNOWN);
    EXPECT_EQ(cudppDestroyPlan(first), CUDPP_SUCCESS);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 2u);
    EXPECT_EQ(LmCudppHost::callCount("cudppRadixSort"), 0u);
}

} // namespace
