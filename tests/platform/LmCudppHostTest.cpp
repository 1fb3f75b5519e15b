#include <LmCudaHostControl.h>
#include <LmCudppHostControl.h>
#include <cuda_runtime.h>
#include <cudpp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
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
