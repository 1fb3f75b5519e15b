// Without a CUDA device the library takes the same paths whichever runtime answers: the host stand-in
// with no device listed, or the toolkit's runtime on a machine without a GPU or driver. Only what the
// runtime itself says (the text of its error) may differ.

#include <LmCompute/LmDataParallelPrimitives.h>
#include <LmCompute/LmDevice.h>
#include <LmCompute/LmDeviceManager.h>
#include <Lumarith/Lm.h>
#include <Lumarith/SlCache/LmCacheManagerResources.h>
#include <Lumarith/SlCore/LmErrorChecks.h>
#include <Lumarith/SlPerfMon/LmDevicePerformanceTimer.h>
#include <Lumarith/SlUtils/LmTransferFunction.h>

#include <tests/support/LmOutputCapture.h>

#include <cuda_runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

namespace
{

using LmCompute::LmDataParallelPrimitives;
using LmCompute::LmDeviceManager;

class LmNoDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int count = 0;
        if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0)
        {
            GTEST_SKIP() << "this machine has a CUDA device; the paths without one cannot be reached";
        }
    }

    void TearDown() override
    {
        Lm::finalize();
        LmDeviceManager::get().finalize();
        SlCache::LmCacheManagerResources::finalize();
    }
};

TEST_F(LmNoDeviceTest, TheDeviceManagerListsNothingAndSaysSo)
{
    LmTest::LmOutputCapture capture;
    EXPECT_FALSE(LmDeviceManager::get().initialize());
    EXPECT_EQ(capture.out(),
              "\nThe Stellune-Lumarith Engine requires devices with at least compute capability 2.0\n"
              "ERROR : There is no compliant devices\n");
    EXPECT_EQ(LmDeviceManager::get().getNbDevices(), 0u);
    EXPECT_EQ(LmCompute::LmDevice::_warpSize, 32);
}

TEST_F(LmNoDeviceTest, TheComputeLibraryFailsCleanly)
{
    LmTest::LmOutputCapture capture;
    Lm::initialize();
    LmDataParallelPrimitives& primitives = LmDataParallelPrimitives::get();
    EXPECT_EQ(primitives.getCudppLibrary(), 0u);
    EXPECT_FALSE(primitives.initializeCompactPlan(64));
    EXPECT_FALSE(primitives.initializeSortPlan(64));
    EXPECT_EQ(primitives.getCompactPlan(), 0u);
    EXPECT_EQ(primitives.getSortPlan(), 0u);
    EXPECT_FALSE(primitives.compact(nullptr, nullptr, nullptr, nullptr, 64));
    EXPECT_FALSE(primitives.sort(nullptr, nullptr, 64));
    Lm::finalize();
    EXPECT_EQ(capture.out(), "\nError creating CUDPPP library."
                             "\nError creating CUDPP compact plan."
                             "\nError creating CUDPP sort plan.");
    EXPECT_EQ(capture.err(), "");
}

TEST_F(LmNoDeviceTest, ScratchMasksCannotBeAllocated)
{
    EXPECT_THROW(SlCache::LmCacheManagerResources::getTempUsageMask1(16), std::bad_alloc);
}

TEST_F(LmNoDeviceTest, APlanOfTheCacheResourcesEndsTheProcess)
{
    EXPECT_EXIT(SlCache::LmCacheManagerResources::getScanPlan(16), ::testing::ExitedWithCode(255), "");
}

TEST_F(LmNoDeviceTest, TheCudaErrorCheckEndsTheProcessWithTheRuntimesText)
{
    void* pointer = nullptr;
    const cudaError_t error = cudaMalloc(&pointer, 16);
    EXPECT_NE(error, cudaSuccess);
    EXPECT_EQ(pointer, nullptr);
    const std::string expected =
        std::string("\nCuda error :\n\t- file : 'kernel.cu' \n\t- line 7 : ") + cudaGetErrorString(error);
    EXPECT_EXIT(SlCore::checkCudaError(error, "kernel.cu", 7), ::testing::ExitedWithCode(1),
                ::testing::Eq(expected));
}

TEST_F(LmNoDeviceTest, TheDeviceTimerEndsTheProcessWithItsMessage)
{
    SlPerfMon::LmDevicePerformanceTimer timer;
    EXPECT_EXIT(timer.createEvent(), ::testing::ExitedWithCode(1),
                ::testing::StartsWith("\nCuda error : LmDevicePerformanceTimer::createEvent \n\t- file : '"));
}

TEST_F(LmNoDeviceTest, ATransferFunctionCannotMakeItsArray)
{
    SlUtils::LmTransferFunction transferFunction;
    EXPECT_EXIT(transferFunction.create(16), ::testing::ExitedWithCode(1),
                ::testing::StartsWith("\nCuda error :\n\t- file : '"));
}

} // namespace
