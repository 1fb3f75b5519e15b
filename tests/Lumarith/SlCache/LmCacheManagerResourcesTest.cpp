/*
 * Exercises the CUDPP library handle, the scan and sort plans and the two mask vectors that
 * SlCache::LmCacheManagerResources hands out through static calls. Resources are requested by
 * element count, and the results are checked against what LmCudppHost and LmCudaHost report: live
 * objects, call counts and plan configurations. The same two helpers make a chosen call fail, so
 * that warnings, exceptions and process exit can be tested. The state under test is static and
 * outlives a test, so the fixture finalizes it through release(), and live counts are compared
 * with the baselines _libraries and _plans.
 */
#include <Lumarith/SlCache/LmCacheManagerResources.h>

#include <tests/support/LmOutputCapture.h>

#include <LmCudaHostControl.h>
#include <LmCudppHostControl.h>
#include <cuda_runtime.h>
#include <cudpp.h>

#include <tests/Lumarith/LmCudppLeakCheck.h>

#include <gtest/gtest.h>
#include <thrust/copy.h>
#include <thrust/sequence.h>

#include <new>
#include <unistd.h>
#include <vector>

namespace
{

using SlCache::LmCacheManagerResources;

// Lets one test body run over both plan getters. The algorithm is the one expected in the
// configuration of the plan that getPlan returns, and the name labels a failure inside the loop.
struct PlanKind
{
    const char* name;
    CUDPPHandle (*getPlan)(unsigned int);
    CUDPPAlgorithm algorithm;
};

// The order matters: the death test picks the entries by index, 0 for scan and 1 for sort. The
// scan getter is expected to give a CUDPP_COMPACT plan, which is what cudppCompact needs further
// down.
const PlanKind cPlanKinds[] = {
    {"scan", &LmCacheManagerResources::getScanPlan, CUDPP_COMPACT},
    {"sort", &LmCacheManagerResources::getSortPlan, CUDPP_SORT_RADIX},
};

// An unknown or destroyed handle gives 0, so comparing the result with a non-zero size also checks
// that the plan is alive.
size_t planElements(CUDPPHandle pPlan)
{
    size_t elements = 0;
    return LmCudppHost::planInfo(pPlan, nullptr, &elements) ? elements : 0;
}

// The host vector gets its full size first because thrust::copy writes through the iterator and
// does not grow the target. The copy crosses from device to host, since the two iterators belong
// to different systems.
std::vector<unsigned int> toHost(const thrust::device_vector<unsigned int>& pMask)
{
    std::vector<unsigned int> values(pMask.size());
    thrust::copy(pMask.begin(), pMask.end(), values.begin());
    return values;
}

class LmCacheManagerResourcesTest : public LmTest::LmCudppLeakCheck
{
protected:
    // Without this, a plan left by one test would serve the next one. After a plan for 1000
    // elements, for example, a request for 10 would create nothing and the call counts would be
    // wrong.
    void release() override { LmCacheManagerResources::finalize(); }
};

TEST_F(LmCacheManagerResourcesTest, RequestsForNoElementsCreateNothing)
{
    LmCacheManagerResources::initialize();
    // Zero elements must yield the null handle 0 without even creating the library. The zero call
    // counts below cover initialize() as well, so creation has to wait for the first real request.
    EXPECT_EQ(LmCacheManagerResources::getScanPlan(0), 0u);
    EXPECT_EQ(LmCacheManagerResources::getSortPlan(0), 0u);
    EXPECT_EQ(LmCacheManagerResources::getCudppLibrary(), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppCreate"), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 0u);
}

TEST_F(LmCacheManagerResourcesTest, PlansGrowToTheExactSizeAndServeSmallerRequests)
{
    for (const PlanKind& kind : cPlanKinds)
    {
        SCOPED_TRACE(kind.name);
        // The counts expected below are per kind. Without the reset the second pass would start
        // from the two cudppPlan calls of the first and see 3 where 1 is expected.
        LmCudppHost::resetCallCounts();
        const CUDPPHandle first = kind.getPlan(1000);
        CUDPPConfiguration config{};
        size_t elements = 0;
        // The assertion stops the test here if the handle is unknown, since config and elements
        // would then hold nothing worth comparing.
        ASSERT_TRUE(LmCudppHost::planInfo(first, &config, &elements));
        EXPECT_EQ(config.algorithm, kind.algorithm);
        EXPECT_EQ(config.op, CUDPP_ADD);
        EXPECT_EQ(config.datatype, CUDPP_UINT);
        EXPECT_EQ(config.options, 5u);
        EXPECT_EQ(elements, 1000u);

        // Both 10 and 1000 fit a plan of 1000 elements, the limit itself included, so the handle
        // stays the same and cudppPlan is not called again.
        EXPECT_EQ(kind.getPlan(10), first);
        EXPECT_EQ(kind.getPlan(1000), first);
        EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 1u);

        // 5000 exceeds 1000, so the plan is replaced by one of exactly 5000, with no rounding up.
        // That costs one destroy and one more create, which makes two cudppPlan calls in all.
        const CUDPPHandle grown = kind.getPlan(5000);
        EXPECT_EQ(planElements(grown), 5000u);
        // With null outputs the query only tells whether the handle is still known.
        EXPECT_FALSE(LmCudppHost::planInfo(first, nullptr, nullptr)) << "the replaced plan is destroyed";
        EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 1u);
        EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 2u);
    }
}

// Both plans are made against one library handle: replacing one must leave the handle and the
// other plan alive, and the surviving plan must still work.
TEST_F(LmCacheManagerResourcesTest, GrowingOnePlanKeepsTheLibraryHandleAndTheOtherPlan)
{
    // The sort plan is made first, so that it is already there when the scan plan is created and
    // then replaced.
    const CUDPPHandle sortPlan = LmCacheManagerResources::getSortPlan(4);
    const CUDPPHandle library = LmCacheManagerResources::getCudppLibrary();
    ASSERT_NE(library, 0u);
    LmCacheManagerResources::getScanPlan(100);
    // Going from 100 to 200 replaces the scan plan once. The old one must be gone, which leaves
    // two live plans above the baseline and not three.
    const CUDPPHandle scanPlan = LmCacheManagerResources::getScanPlan(200);

    EXPECT_EQ(LmCacheManagerResources::getCudppLibrary(), library);
    EXPECT_EQ(LmCudppHost::callCount("cudppCreate"), 1u);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 0u);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries + 1);
    EXPECT_EQ(LmCudppHost::livePlanCount(), _plans + 2);
    EXPECT_EQ(planElements(scanPlan), 200u);
    // Asking again for 4 elements must return the same handle. The test stops if it does not,
    // because sortPlan is used for a real sort below.
    ASSERT_EQ(LmCacheManagerResources::getSortPlan(4), sortPlan);

    const unsigned int keys[] = {30, 10, 20, 10};
    const unsigned int values[] = {0, 1, 2, 3};
    unsigned int* dKeys = nullptr;
    unsigned int* dValues = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dKeys), sizeof(keys)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dValues), sizeof(values)), cudaSuccess);
    cudaMemcpy(dKeys, keys, sizeof(keys), cudaMemcpyHostToDevice);
    cudaMemcpy(dValues, values, sizeof(values), cudaMemcpyHostToDevice);
    // The sort works in place, and the values carry the original positions of the keys. Keys 30,
    // 10, 20, 10 with values 0, 1, 2, 3 become 10, 10, 20, 30 with 1, 3, 2, 0. The two equal keys
    // keep their order, 1 before 3, so stability is checked too.
    EXPECT_EQ(cudppRadixSort(sortPlan, dKeys, dValues, 4), CUDPP_SUCCESS);
    unsigned int sortedKeys[4] = {};
    unsigned int sortedValues[4] = {};
    cudaMemcpy(sortedKeys, dKeys, sizeof(keys), cudaMemcpyDeviceToHost);
    cudaMemcpy(sortedValues, dValues, sizeof(values), cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::vector<unsigned int>(sortedKeys, sortedKeys + 4),
              (std::vector<unsigned int>{10, 10, 20, 30}));
    EXPECT_EQ(std::vector<unsigned int>(sortedValues, sortedValues + 4),
              (std::vector<unsigned int>{1, 3, 2, 0}));
    cudaFree(dKeys);
    cudaFree(dValues);
}

TEST_F(LmCacheManagerResourcesTest, MasksGrowKeepingTheirValuesAndNeverShrink)
{
    // The returned pointer refers to a vector the resources class keeps, so the test must not
    // delete it. Its elements start at zero.
    thrust::device_vector<unsigned int>* mask = LmCacheManagerResources::getTempUsageMask1(100);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(toHost(*mask), std::vector<unsigned int>(100, 0u));
    // The values 1 to 100 contain no zero, so kept elements can be told from newly added ones
    // after the growth.
    thrust::sequence(mask->begin(), mask->end(), 1u);

    // Smaller and equal requests return the same vector with its size unchanged. A caller can
    // therefore get more elements than it asked for and must not take size() as its own count.
    EXPECT_EQ(LmCacheManagerResources::getTempUsageMask1(50), mask);
    EXPECT_EQ(LmCacheManagerResources::getTempUsageMask1(100), mask);
    ASSERT_EQ(mask->size(), 100u);

    // Growth resizes the same vector object, so the pointer stays valid, while iterators and raw
    // pointers into its storage may not. Elements 0 to 99 keep 1 to 100, and 100 to 199 are zero.
    EXPECT_EQ(LmCacheManagerResources::getTempUsageMask1(200), mask);
    std::vector<unsigned int> expected(200, 0u);
    for (unsigned int i = 0; i < 100; ++i)
    {
        expected[i] = i + 1;
    }
    EXPECT_EQ(toHost(*mask), expected);

    // The second mask is a vector of its own.
    thrust::device_vector<unsigned int>* other = LmCacheManagerResources::getTempUsageMask2(10);
    ASSERT_NE(other, mask);
    EXPECT_EQ(toHost(*other), std::vector<unsigned int>(10, 0u));
    EXPECT_EQ(mask->size(), 200u);
}

TEST_F(LmCacheManagerResourcesTest, AFailedMaskAllocationThrowsAndKeepsThePreviousMask)
{
    // Beyond the emulated device's memory: the runtime refuses it before the host is asked.
    const size_t impossible = size_t(1) << 50; // 4 PiB of unsigned int
    // This failure comes before any second mask has been obtained. The request for 4 that follows
    // must still get a vector of exactly 4 elements, so the failed size must not count as reached.
    EXPECT_THROW(LmCacheManagerResources::getTempUsageMask2(impossible), std::bad_alloc);
    thrust::device_vector<unsigned int>* mask = LmCacheManagerResources::getTempUsageMask2(4);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->size(), 4u);

    // Now there is a mask of 4 elements to lose. It has to survive two kinds of failure, an
    // impossible size here and a refused cudaMalloc for a modest size next.
    EXPECT_THROW(LmCacheManagerResources::getTempUsageMask2(impossible), std::bad_alloc);
    // 8 is more than the 4 elements held, so the next request has to allocate and meets this
    // failure.
    LmCudaHost::failCall("cudaMalloc", 1, cudaErrorMemoryAllocation);
    EXPECT_THROW(LmCacheManagerResources::getTempUsageMask2(8), std::bad_alloc);
    // A request for 1 fits the old mask, so the same vector must come back, still with four zeros.
    EXPECT_EQ(LmCacheManagerResources::getTempUsageMask2(1), mask);
    EXPECT_EQ(toHost(*mask), std::vector<unsigned int>(4, 0u));
    // The exception carried the failure: no runtime error is left for the next error check to find.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmCacheManagerResourcesTest, AMaskServesAsTheFlagsOfACompactionWithTheScanPlan)
{
    // The masks are device memory of the runtime, as device vectors are on a GPU.
    const size_t count = 6;
    thrust::device_vector<unsigned int>* flags = LmCacheManagerResources::getTempUsageMask1(count);
    thrust::device_vector<unsigned int>* input = LmCacheManagerResources::getTempUsageMask2(count);
    // The input becomes 10 to 15. With the flags 1, 0, 0, 1, 1, 0 the positions 0, 3 and 4 are
    // kept, which gives 10, 13, 14 and a count of 3.
    thrust::sequence(input->begin(), input->end(), 10u);
    const unsigned int hostFlags[] = {1, 0, 0, 1, 1, 0};
    thrust::copy(hostFlags, hostFlags + count, flags->begin());
    // CUDPP takes plain device pointers, so the thrust pointers are unwrapped. They hold only
    // while neither mask grows, and no mask is requested again in this test.
    unsigned int* dFlags = thrust::raw_pointer_cast(flags->data());
    unsigned int* dInput = thrust::raw_pointer_cast(input->data());
    EXPECT_TRUE(LmCudaHost::isDevicePointer(dFlags, count * sizeof(unsigned int)));
    unsigned int* dOutput = nullptr;
    size_t* dValid = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dOutput), count * sizeof(unsigned int)), cudaSuccess);
    // The number of kept elements is written to device memory as a size_t, so it needs its own
    // allocation and a copy back.
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dValid), sizeof(size_t)), cudaSuccess);

    const CUDPPHandle plan = LmCacheManagerResources::getScanPlan(static_cast<unsigned int>(count));
    EXPECT_EQ(cudppCompact(plan, dOutput, dValid, dInput, dFlags, count), CUDPP_SUCCESS);
    size_t valid = 0;
    unsigned int output[count] = {};
    cudaMemcpy(&valid, dValid, sizeof(size_t), cudaMemcpyDeviceToHost);
    cudaMemcpy(output, dOutput, sizeof(output), cudaMemcpyDeviceToHost);
    // This has to be an assertion, because valid sets the end of the range read from output. A
    // value above 6 would read past the array.
    ASSERT_EQ(valid, 3u);
    EXPECT_EQ(std::vector<unsigned int>(output, output + valid), (std::vector<unsigned int>{10, 13, 14}));

    // Host memory of another allocator stays foreign.
    std::vector<unsigned int> hostInput(count, 1u);
    EXPECT_EQ(cudppCompact(plan, dOutput, dValid, hostInput.data(), dFlags, count),
              CUDPP_ERROR_ILLEGAL_CONFIGURATION);

    cudaFree(dOutput);
    cudaFree(dValid);
}

TEST_F(LmCacheManagerResourcesTest, FinalizeReleasesEverythingAndLaterRequestsCreateAnew)
{
    const CUDPPHandle oldScan = LmCacheManagerResources::getScanPlan(1000);
    const CUDPPHandle oldSort = LmCacheManagerResources::getSortPlan(1000);
    thrust::device_vector<unsigned int>* mask = LmCacheManagerResources::getTempUsageMask2(8);
    // The sevens make the old mask recognisable, so the last check can tell a new zeroed mask from
    // one that survived finalize().
    thrust::fill(mask->begin(), mask->end(), 7u);
    LmCacheManagerResources::getTempUsageMask1(8);

    // The capture starts after the resources exist, so it holds only what finalize() prints.
    LmTest::LmOutputCapture capture;
    LmCacheManagerResources::finalize();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries);
    EXPECT_EQ(LmCudppHost::livePlanCount(), _plans);
    EXPECT_EQ(LmCacheManagerResources::getCudppLibrary(), 0u);
    EXPECT_FALSE(LmCudppHost::planInfo(oldScan, nullptr, nullptr));
    EXPECT_FALSE(LmCudppHost::planInfo(oldSort, nullptr, nullptr));

    // Smaller sizes than before: only reset sizes make these new plans.
    const CUDPPHandle scan = LmCacheManagerResources::getScanPlan(10);
    const CUDPPHandle sort = LmCacheManagerResources::getSortPlan(20);
    EXPECT_EQ(planElements(scan), 10u);
    EXPECT_EQ(planElements(sort), 20u);
    EXPECT_NE(LmCacheManagerResources::getCudppLibrary(), 0u);
    // 5 is below the former 8, so a mask that had survived would come back as eight sevens. A new
    // one has exactly five zeros.
    EXPECT_EQ(toHost(*LmCacheManagerResources::getTempUsageMask2(5)), std::vector<unsigned int>(5, 0u));
}

TEST_F(LmCacheManagerResourcesTest, FinalizeWithNothingCreatedDestroysNothing)
{
    LmTest::LmOutputCapture capture;
    LmCacheManagerResources::finalize();
    // The second call shows that finalize() can be repeated. The fixture depends on this too, as
    // its release() may follow a finalize() made by the test.
    LmCacheManagerResources::finalize();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 0u);
}

TEST_F(LmCacheManagerResourcesTest, FailedDestroyWhileGrowingWarnsAndGivesANewPlan)
{
    for (const PlanKind& kind : cPlanKinds)
    {
        SCOPED_TRACE(kind.name);
        const CUDPPHandle old = kind.getPlan(10);
        // Set once the plan for 10 elements exists, so it hits the destroy that growing to 20
        // brings about. The position counts from this call, not from the start of the test: the
        // second pass uses 1 again although cudppDestroyPlan has run before.
        LmCudppHost::failCall("cudppDestroyPlan", 1, CUDPP_ERROR_UNKNOWN);
        LmTest::LmOutputCapture capture;
        const CUDPPHandle grown = kind.getPlan(20);
        // The warning goes to standard output and ends with a newline and a space. The comparison
        // is exact, so the space counts.
        EXPECT_EQ(capture.out(), "warning: cudppDestroyPlan() failed!\n ");
        EXPECT_NE(grown, old);
        EXPECT_EQ(planElements(grown), 20u);
        // The stand-in kept the plan whose destruction failed; release it here.
        EXPECT_EQ(cudppDestroyPlan(old), CUDPP_SUCCESS);
    }
}

TEST_F(LmCacheManagerResourcesTest, FailedDestroysAtFinalizeArePrintedAndFinalizeGoesOn)
{
    struct Case
    {
        // finalize() destroys the scan plan first and the sort plan second, so 1 and 2 select
        // them. The same number minus one indexes the plans array below, which must keep that
        // order.
        unsigned int nthDestroyPlan; // 0: the plans are destroyed
        bool failLibrary;
        const char* expected;
    };
    const Case cases[] = {
        {1, false, "Error destroying CUDPPPlan compact\n"},
        {2, false, "Error destroying CUDPPPlan radix sort\n"},
        {0, true, "warning: cudppDestroy() failed!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // Each case runs finalize() twice, and each run destroys a library. Without the reset, the
        // check for exactly one cudppDestroy would fail from the second case on.
        LmCudppHost::resetCallCounts();
        const CUDPPHandle plans[] = {LmCacheManagerResources::getScanPlan(10),
                                     LmCacheManagerResources::getSortPlan(10)};
        LmCacheManagerResources::getTempUsageMask1(10);
        // Read before finalize(), which sets the handle to 0 even when the destroy fails. The
        // library case needs the old value to release it by hand.
        const CUDPPHandle library = LmCacheManagerResources::getCudppLibrary();
        if (c.nthDestroyPlan != 0)
        {
            LmCudppHost::failCall("cudppDestroyPlan", c.nthDestroyPlan, CUDPP_ERROR_UNKNOWN);
        }
        if (c.failLibrary)
        {
            LmCudppHost::failCall("cudppDestroy", 1, CUDPP_ERROR_UNKNOWN);
        }
        LmTest::LmOutputCapture capture;
        LmCacheManagerResources::finalize();
        EXPECT_EQ(capture.out(), c.expected);
        EXPECT_EQ(LmCacheManagerResources::getCudppLibrary(), 0u);
        EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 1u) << "the handle is always released";

        // What CUDPP refused to release is still alive, each plan on its own, and is released here.
        if (c.failLibrary)
        {
            EXPECT_EQ(cudppDestroy(library), CUDPP_SUCCESS);
        }
        EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries);
        if (c.nthDestroyPlan != 0)
        {
            // Exactly one plan is left over, which shows that the failure did not stop finalize()
            // from destroying the other.
            EXPECT_EQ(LmCudppHost::livePlanCount(), _plans + 1);
            EXPECT_EQ(cudppDestroyPlan(plans[c.nthDestroyPlan - 1]), CUDPP_SUCCESS);
        }
        EXPECT_EQ(LmCudppHost::livePlanCount(), _plans);
        // A new request after the failure gets a live plan of its own.
        EXPECT_EQ(planElements(LmCacheManagerResources::getScanPlan(3)), 3u);
        // Returns to the empty state, so that the next case creates its own library and plans and
        // does not grow the 3-element plan left here.
        LmCacheManagerResources::finalize();
    }
}

using LmCacheManagerResourcesDeathTest = LmCacheManagerResourcesTest;

// The exit status is -1, of which the system keeps the low eight bits, hence 255 in the check.
TEST_F(LmCacheManagerResourcesDeathTest, FailedPlanCreationEndsTheProcessWithStatusMinusOne)
{
    struct Case
    {
        const char* function;
        // A reference is enough, since cPlanKinds has static storage and outlives the cases.
        const PlanKind& kind;
    };
    const Case cases[] = {
        {"cudppPlan", cPlanKinds[0]},
        {"cudppPlan", cPlanKinds[1]},
        // Without a library handle no plan can be made either.
        {"cudppCreate", cPlanKinds[0]},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " " + c.kind.name);
        // The statement runs in a child process, so the injected failure, the redirected output
        // and any resource created there never reach this process. No request is made outside the
        // child, so getPlan(64) always has to create a library and a plan, and no pass is served
        // by an earlier one.
        EXPECT_EXIT(
            {
                // The message goes to standard output; send it where the death test looks.
                dup2(2, 1);
                LmCudppHost::failCall(c.function, 1, CUDPP_ERROR_UNKNOWN);
                c.kind.getPlan(64);
            },
            ::testing::ExitedWithCode(255), "^Error creating CUDPPPlan\n$");
    }
}

} // namespace
