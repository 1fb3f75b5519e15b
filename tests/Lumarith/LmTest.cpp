#include <Lumarith/Lm.h>

#include <tests/support/LmOutputCapture.h>

#include <LmCompute/LmDataParallelPrimitives.h>
#include <LmCudppHostControl.h>

#include <tests/Lumarith/LmCudppLeakCheck.h>

#include <gtest/gtest.h>

namespace
{

using LmCompute::LmDataParallelPrimitives;

class LmLifecycleTest : public LmTest::LmCudppLeakCheck
{
protected:
    void release() override { Lm::finalize(); }
};

TEST_F(LmLifecycleTest, FinalizeWithoutInitializeDoesNothing)
{
    LmTest::LmOutputCapture capture;
    Lm::finalize();
    Lm::finalize();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 0u);
}

TEST_F(LmLifecycleTest, SecondInitializeKeepsTheInstanceAndItsLibraryHandle)
{
    Lm::initialize();
    const LmDataParallelPrimitives* instance = &LmDataParallelPrimitives::get();
    const CUDPPHandle library = instance->getCudppLibrary();
    EXPECT_NE(library, 0u);

    Lm::initialize();
    EXPECT_EQ(&LmDataParallelPrimitives::get(), instance);
    EXPECT_EQ(LmDataParallelPrimitives::get().getCudppLibrary(), library);
    EXPECT_EQ(LmCudppHost::callCount("cudppCreate"), 1u);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries + 1);
}

TEST_F(LmLifecycleTest, FinalizeReleasesThePlansAndTheHandleAndASecondOneDoesNothing)
{
    Lm::initialize();
    ASSERT_TRUE(LmDataParallelPrimitives::get().initializeCompactPlan(100));
    ASSERT_TRUE(LmDataParallelPrimitives::get().initializeSortPlan(100));
    EXPECT_EQ(LmCudppHost::livePlanCount(), _plans + 2);

    LmTest::LmOutputCapture capture;
    Lm::finalize();
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries);
    EXPECT_EQ(LmCudppHost::livePlanCount(), _plans);
    LmCudppHost::resetCallCounts();
    Lm::finalize();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 0u);
    EXPECT_EQ(LmCudppHost::callCount("cudppDestroyPlan"), 0u);
}

TEST_F(LmLifecycleTest, InitializeAfterFinalizeSetsTheComputeLibraryUpAnew)
{
    Lm::initialize();
    ASSERT_TRUE(LmDataParallelPrimitives::get().initializeCompactPlan(100));
    Lm::finalize();

    Lm::initialize();
    const LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    EXPECT_NE(primitives.getCudppLibrary(), 0u);
    EXPECT_EQ(primitives.getCompactPlan(), 0u);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries + 1);
    ASSERT_TRUE(LmDataParallelPrimitives::get().initializeCompactPlan(50));
    size_t elements = 0;
    EXPECT_TRUE(LmCudppHost::planInfo(primitives.getCompactPlan(), nullptr, &elements));
    EXPECT_EQ(elements, 50u);
}

TEST_F(LmLifecycleTest, FailuresOfTheLibraryHandleArePrintedOnStandardOutput)
{
    {
        LmCudppHost::failCall("cudppCreate", 1, CUDPP_ERROR_UNKNOWN);
        LmTest::LmOutputCapture capture;
        Lm::initialize();
        EXPECT_EQ(capture.out(), "\nError creating CUDPPP library.");
        EXPECT_EQ(capture.err(), "");
    }
    {
        // Finalize still releases the instance; destroying the handle that was never made is silent.
        LmTest::LmOutputCapture capture;
        Lm::finalize();
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(LmCudppHost::callCount("cudppDestroy"), 1u);
    }
    {
        Lm::initialize();
        const CUDPPHandle library = LmDataParallelPrimitives::get().getCudppLibrary();
        LmCudppHost::failCall("cudppDestroy", 1, CUDPP_ERROR_UNKNOWN);
        LmTest::LmOutputCapture capture;
        Lm::finalize();
        EXPECT_EQ(capture.out(), "\nError destroying CUDPPP library.");
        // The stand-in kept the handle whose destruction failed.
        EXPECT_EQ(cudppDestroy(library), CUDPP_SUCCESS);
    }
}

} // namespace
