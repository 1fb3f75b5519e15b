/*
 * Drives the CUDPP wrapper against a host-side control layer that counts calls, makes chosen calls
 * fail and tells which plans and libraries are alive. The tests go through the static
 * initialize(), get() and finalize(), then compare handles, plan sizes, printed messages and call
 * counts. The instance and the counters outlive a test, so the fixture zeroes the counts before it
 * and releases the instance after it. Order matters: initialize() supplies the library handle that
 * plans are built on, and compact() and sort() need their plan made first.
 */
#include <LmCompute/LmDataParallelPrimitives.h>

#include <LmCudaHostControl.h>
#include <LmCudppHostControl.h>
#include <cuda_runtime.h>
#include <tests/support/LmOutputCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using LmCompute::LmDataParallelPrimitives;

namespace
{

class LmDataParallelPrimitivesTest : public ::testing::Test
{
protected:
    // Zeroed here and not in TearDown, because finalize() in TearDown makes counted calls itself
    // and the tests compare exact counts from 0.
    void SetUp() override { LmCudppHost::resetCallCounts(); }

    // Pending failures are cleared first, so that finalize() can really release what the test left
    // behind. After that a live plan or library is a leak, and it fails the test that caused it.
    void TearDown() override
    {
        LmCudppHost::clearFailedCalls();
        LmDataParallelPrimitives::finalize();
        EXPECT_EQ(LmCudppHost::liveLibraryCount(), 0u);
        EXPECT_EQ(LmCudppHost::livePlanCount(), 0u);
    }

    // Gives 0 for a handle the control layer does not know, so an expected non-zero size also
    // proves that the plan is alive.
    static size_t planSize(CUDPPHandle pPlan)
    {
        size_t elements = 0;
        return LmCudppHost::planInfo(pPlan, nullptr, &elements) ? elements : 0;
    }
};

// A device array of unsigned int with its host contents.
struct DeviceArray
{
    // The extra sizeof(size_t) bytes behind the elements leave room for the element count that the
    // compact test has written there.
    explicit DeviceArray(const std::vector<unsigned int>& pValues) : size(pValues.size())
    {
        EXPECT_EQ(cudaMalloc(&pointer, size * sizeof(unsigned int) + sizeof(size_t)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(pointer, pValues.data(), size * sizeof(unsigned int), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    ~DeviceArray() { EXPECT_EQ(cudaFree(pointer), cudaSuccess); }
    unsigned int* get() const { return static_cast<unsigned int*>(pointer); }
    // Reads the allocation directly from the CPU, which relies on the host runtime handing out
    // addressable memory. pCount may be below size when just the front of the array holds results.
    std::vector<unsigned int> values(size_t pCount) const
    {
        return std::vector<unsigned int>(get(), get() + pCount);
    }

    void* pointer = nullptr;
    size_t size;
};

// The second initialize() has to keep the existing handle; a second cudppCreate would orphan the
// first library.
TEST_F(LmDataParallelPrimitivesTest, InitializeCreatesOneLibraryHandleOnce)
{
    LmDataParallelPrimitives::initialize();
    CUDPPHandle library = LmDataParallelPrimitives::get().getCudppLibrary();
    EXPECT_NE(library, 0u);
    LmDataParallelPrimitives::initialize();
    EXPECT_EQ(LmDataParallelPrimitives::get().getCudppLibrary(), library);
    EXPECT_EQ(LmCudppHost::callCount("cudppCreate"), 1u);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), 1u);
}

// Follows one plan through the requests 0, 1000, 500 and 2000: no plan, a new plan, the same plan,
// and a replacement.
TEST_F(LmDataParallelPrimitivesTest, PlansGrowToTheExactSizeAndOnlyGrow)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();

    // A request for 0 elements succeeds although no plan exists, and CUDPP is not called for it.
    EXPECT_TRUE(primitives.initializeCompactPlan(0));
    EXPECT_EQ(primitives.getCompactPlan(), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 0u);

    EXPECT_TRUE(primitives.initializeCompactPlan(1000));
    CUDPPHandle first = primitives.getCompactPlan();
    EXPECT_EQ(planSize(first), 1000u);
    // 500 elements fit into the plan for 1000, so handle, size and call count stay as they are.
    EXPECT_TRUE(primitives.initializeCompactPlan(500));
    EXPECT_EQ(primitives.getCompactPlan(), first);
    EXPECT_EQ(primitives.getCompactPlanSize(), 1000u);
    EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), 1u);

    EXPECT_TRUE(primitives.initializeCompactPlan(2000));
    // The outgrown plan must be gone from CUDPP as well, otherwise each growth would leak one.
    EXPECT_FALSE(LmCudppHost::planInfo(first, nullptr, nullptr));
    EXPECT_EQ(planSize(primitives.getCompactPlan()), 2000u);
    EXPECT_EQ(primitives.getCompactPlanSize(), 2000u);
    EXPECT_EQ(LmCudppHost::livePlanCount(), 1u);
}

TEST_F(LmDataParallelPrimitivesTest, PlansCarryTheirConfigurations)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    // The two sizes differ so that a mix-up between the compact and the sort plan shows in the
    // element counts.
    ASSERT_TRUE(primitives.initializeCompactPlan(64));
    ASSERT_TRUE(primitives.initializeSortPlan(32));

    CUDPPConfiguration compact{};
    CUDPPConfiguration sort{};
    size_t elements = 0;
    ASSERT_TRUE(LmCudppHost::planInfo(primitives.getCompactPlan(), &compact, &elements));
    EXPECT_EQ(elements, 64u);
    ASSERT_TRUE(LmCudppHost::planInfo(primitives.getSortPlan(), &sort, &elements));
    EXPECT_EQ(elements, 32u);
    // The algorithm is the one compared field that differs between the plans; the loop below
    // requires the others to be equal in both.
    EXPECT_EQ(compact.algorithm, 2);
    EXPECT_EQ(sort.algorithm, 4);
    for (const CUDPPConfiguration& configuration : {compact, sort})
    {
        EXPECT_EQ(configuration.op, 0);
        EXPECT_EQ(configuration.datatype, 5);
        EXPECT_EQ(configuration.options, 5u);
    }
}

// Describes a plan type through pointers to members, so that one test body runs unchanged for
// compact and sort. The calls read (primitives.*kind.plan)() because a function call binds tighter
// than the .* operator.
struct PlanKind
{
    const char* name;
    bool (LmDataParallelPrimitives::*initializePlan)(size_t);
    CUDPPHandle (LmDataParallelPrimitives::*plan)() const;
    size_t (LmDataParallelPrimitives::*planSize)() const;
    const char* createError;
    // Printed when an old plan cannot be destroyed during growth. finalize() prints a slightly
    // different text, without the colon after "Error".
    const char* destroyError;
};

const PlanKind cPlanKinds[] = {
    {"compact", &LmDataParallelPrimitives::initializeCompactPlan, &LmDataParallelPrimitives::getCompactPlan,
     &LmDataParallelPrimitives::getCompactPlanSize, "\nError creating CUDPP compact plan.",
     "\nError: cudppDestroyPlan() failed on compact plan."},
    {"sort", &LmDataParallelPrimitives::initializeSortPlan, &LmDataParallelPrimitives::getSortPlan,
     &LmDataParallelPrimitives::getSortPlanSize, "\nError creating CUDPP sort plan.",
     "\nError: cudppDestroyPlan() failed on sort plan."},
};

// After a failure the handle and the recorded size must both be 0. A handle or size left over
// would make a later request look satisfied without a usable plan.
TEST_F(LmDataParallelPrimitivesTest, FailedPlanCreationReportsFalseKeepsNothingAndIsRetried)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    for (const PlanKind& kind : cPlanKinds)
    {
        SCOPED_TRACE(kind.name);
        // The 1 counts calls from this point on, not from the start of the test, which is why it
        // works again further down and in the second pass of the loop.
        LmCudppHost::failCall("cudppPlan", 1, CUDPP_ERROR_INSUFFICIENT_RESOURCES);
        LmTest::LmOutputCapture capture;
        EXPECT_FALSE((primitives.*kind.initializePlan)(100));
        EXPECT_EQ(capture.out(), kind.createError);
        EXPECT_EQ((primitives.*kind.plan)(), 0u);
        EXPECT_EQ((primitives.*kind.planSize)(), 0u);

        // The same size is asked for again and now made.
        EXPECT_TRUE((primitives.*kind.initializePlan)(100));
        EXPECT_EQ(planSize((primitives.*kind.plan)()), 100u);
        EXPECT_EQ((primitives.*kind.planSize)(), 100u);

        // A failure while growing drops the old plan too, and the next request builds anew.
        LmCudppHost::failCall("cudppPlan", 1, CUDPP_ERROR_INSUFFICIENT_RESOURCES);
        EXPECT_FALSE((primitives.*kind.initializePlan)(200));
        EXPECT_EQ((primitives.*kind.plan)(), 0u);
        EXPECT_EQ((primitives.*kind.planSize)(), 0u);
        // 50 is below the earlier 100, so this also proves that the recorded size was reset: with
        // a stale 100 the request would count as covered and build nothing.
        EXPECT_TRUE((primitives.*kind.initializePlan)(50));
        EXPECT_EQ((primitives.*kind.planSize)(), 50u);
    }
    // What remains is one plan of 50 elements for each kind; the failed attempts and the replaced
    // plans left nothing alive.
    EXPECT_EQ(LmCudppHost::livePlanCount(), 2u);
}

// A plan that cannot be destroyed must not block growth: the wrapper prints a warning, lets go of
// the old handle and still returns true with the larger plan.
TEST_F(LmDataParallelPrimitivesTest, FailedDestroyWhileGrowingWarnsAndGrowsAnyway)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    for (const PlanKind& kind : cPlanKinds)
    {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE((primitives.*kind.initializePlan)(10));
        const CUDPPHandle old = (primitives.*kind.plan)();
        // Just the next destroy fails, so the test's own cudppDestroyPlan() at the end of the pass
        // succeeds.
        LmCudppHost::failCall("cudppDestroyPlan", 1, CUDPP_ERROR_UNKNOWN);
        LmTest::LmOutputCapture capture;
        EXPECT_TRUE((primitives.*kind.initializePlan)(20));
        EXPECT_EQ(capture.out(), kind.destroyError);
        EXPECT_EQ(planSize((primitives.*kind.plan)()), 20u);
        // The plan CUDPP would not destroy is still alive, and no longer the instance's.
        EXPECT_EQ(planSize(old), 10u);
        // Nobody else holds this handle any more, so the test releases it; TearDown would
        // otherwise count it as a leak.
        EXPECT_EQ(cudppDestroyPlan(old), CUDPP_SUCCESS);
    }
}

TEST_F(LmDataParallelPrimitivesTest, CompactAndSortRunThroughThePlans)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    ASSERT_TRUE(primitives.initializeCompactPlan(6));
    ASSERT_TRUE(primitives.initializeSortPlan(6));

    DeviceArray input({10, 11, 12, 13, 14, 15});
    DeviceArray flags({1, 0, 0, 1, 1, 0});
    DeviceArray output({0, 0, 0, 0, 0, 0});
    // The count goes right behind the six output elements, at byte 24, into the spare room of
    // DeviceArray. That offset is a multiple of 8 and so suits a 64-bit size_t.
    size_t* count = reinterpret_cast<size_t*>(output.get() + 6);
    // The flags 1, 0, 0, 1, 1, 0 keep positions 0, 3 and 4, which gives 10, 13, 14 in input order
    // and a count of 3.
    ASSERT_TRUE(primitives.compact(output.get(), count, input.get(), flags.get(), 6));
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(output.values(3), (std::vector<unsigned int>{10, 13, 14}));

    DeviceArray keys({5, 3, 5, 1, 3, 0});
    // The values start as the original positions, so after the sort they show where each key came
    // from. Equal keys keep their order: the 3s come from 1 and 4, the 5s from 0 and 2.
    DeviceArray values({0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(primitives.sort(keys.get(), values.get(), 6));
    EXPECT_EQ(keys.values(6), (std::vector<unsigned int>{0, 1, 3, 3, 5, 5}));
    EXPECT_EQ(values.values(6), (std::vector<unsigned int>{5, 3, 1, 4, 0, 2}));

    // CUDPP's refusals come back as false: too many elements, host memory.
    EXPECT_FALSE(primitives.sort(keys.get(), values.get(), 7));
    // Deliberately out of order, so that a sort which ran in spite of the refusal would show as
    // {1, 2}.
    std::vector<unsigned int> hostKeys = {2, 1};
    EXPECT_FALSE(primitives.sort(hostKeys.data(), values.get(), 2));
    EXPECT_EQ(hostKeys, (std::vector<unsigned int>{2, 1}));
}

// The wrapper passes the zero plan handle on instead of stopping early. The call counts of 1 show
// that the refusal comes from CUDPP and is handed back as false.
TEST_F(LmDataParallelPrimitivesTest, WithoutPlanTheZeroHandleIsRefused)
{
    LmDataParallelPrimitives::initialize();
    DeviceArray keys({2, 1});
    DeviceArray values({0, 1});
    EXPECT_EQ(LmDataParallelPrimitives::get().getSortPlan(), 0u);
    EXPECT_FALSE(LmDataParallelPrimitives::get().sort(keys.get(), values.get(), 2));
    EXPECT_FALSE(LmDataParallelPrimitives::get().compact(keys.get(), nullptr, values.get(), values.get(), 2));
    EXPECT_EQ(LmCudppHost::callCount("cudppRadixSort"), 1u);
    EXPECT_EQ(LmCudppHost::callCount("cudppCompact"), 1u);
}

TEST_F(LmDataParallelPrimitivesTest, FinalizeDestroysBothPlansBeforeTheLibrary)
{
    LmDataParallelPrimitives::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    ASSERT_TRUE(primitives.initializeCompactPlan(8));
    ASSERT_TRUE(primitives.initializeSortPlan(8));
    // The handles are saved now because after finalize() the instance can no longer supply them,
    // and the test needs them to clean up.
    const CUDPPHandle library = primitives.getCudppLibrary();
    const CUDPPHandle compactPlan = primitives.getCompactPlan();
    const CUDPPHandle sortPlan = primitives.getSortPlan();

    // Every release fails, so the messages show the order of the calls.
    LmCudppHost::failCall("cudppDestroyPlan", 1, CUDPP_ERROR_UNKNOWN);
    // The numbers 1 and 2 pick the first and second destroy from here on, which are the compact
    // plan and then the sort plan.
    LmCudppHost::failCall("cudppDestroyPlan", 2, CUDPP_ERROR_UNKNOWN);
    LmCudppHost::failCall("cudppDestroy", 1, CUDPP_ERROR_UNKNOWN);
    LmTest::LmOutputCapture capture;
    LmDataParallelPrimitives::finalize();
    // The text is compared literally, including its spelling, so a changed message or a changed
    // order of release in the wrapper has to be matched here.
    EXPECT_EQ(capture.out(), "\nError cudppDestroyPlan() failed on compact plan."
                             "\nError cudppDestroyPlan() failed on sort plan."
                             "\nError destroying CUDPPP library.");
    // Whatever CUDPP refused to release is still there, the plans apart from the library.
    EXPECT_EQ(cudppDestroy(library), CUDPP_SUCCESS);
    EXPECT_EQ(LmCudppHost::livePlanCount(), 2u);
    // finalize() has dropped these handles, so the test destroys the plans itself to satisfy the
    // leak check in TearDown.
    EXPECT_EQ(cudppDestroyPlan(compactPlan), CUDPP_SUCCESS);
    EXPECT_EQ(cudppDestroyPlan(sortPlan), CUDPP_SUCCESS);

    // A fresh instance follows, with no library handle of its own.
    EXPECT_EQ(LmDataParallelPrimitives::get().getCudppLibrary(), 0u);
}

// Plan handles that are still 0 must not reach cudppDestroyPlan at all.
TEST_F(LmDataParallelPrimitivesTest, FinalizeWithoutPlansDestroysOnlyTheLibrary)
{
    LmDataParallelPrimitives::initialize();
    LmTest::LmOutputCapture capture;
    LmDataParallelPrimitives::finalize();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 1u);
    // With no instance left, a second finalize() must do nothing, so the destroy count stays at 1.
    LmDataParallelPrimitives::finalize();
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 1u);
}

// The message is the sign of failure that is checked here, since initialize() is called without
// using a result.
TEST_F(LmDataParallelPrimitivesTest, FailedLibraryCreationIsReported)
{
    LmCudppHost::failCall("cudppCreate", 1, CUDPP_ERROR_UNKNOWN);
    LmTest::LmOutputCapture capture;
    LmDataParallelPrimitives::initialize();
    EXPECT_EQ(capture.out(), "\nError creating CUDPPP library.");
}

// get() creates an instance without a library when none exists, and a later initialize() keeps
// that instance as it is. Code that calls get() first therefore ends up with handle 0 and cannot
// build plans.
TEST_F(LmDataParallelPrimitivesTest, InstanceFromGetBeforeInitializeHasNoLibrary)
{
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    LmDataParallelPrimitives::initialize();
    EXPECT_EQ(&LmDataParallelPrimitives::get(), &primitives);
    EXPECT_EQ(primitives.getCudppLibrary(), 0u);
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(primitives.initializeCompactPlan(16));
    EXPECT_EQ(capture.out(), "\nError creating CUDPP compact plan.");
    // Stopped before the next capture starts, because both objects live until the end of the test
    // and would otherwise overlap.
    capture.stop();
    // Finalising it destroys the zero library handle, which CUDPP accepts in silence.
    LmTest::LmOutputCapture finalCapture;
    LmDataParallelPrimitives::finalize();
    EXPECT_EQ(finalCapture.out(), "");
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 1u);
}

} // namespace
