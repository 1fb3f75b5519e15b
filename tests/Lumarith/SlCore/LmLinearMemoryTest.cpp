#include <Lumarith/SlCore/LmLinearMemory.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using SlCore::LmLinearMemory;
using SlCore::LmResolution3;

std::string cudaErrorText(cudaError_t pError)
{
    return std::string("\nCuda error :\n\t- file : '.*LmLinearMemory.cpp' \n\t- line [0-9]+ : ") +
           cudaGetErrorString(pError);
}

class LmLinearMemoryTest : public ::testing::Test
{
protected:
    void TearDown() override { LmCudaHost::clearFailedCalls(); }
};

TEST_F(LmLinearMemoryTest, DeviceArrayHoldsEveryElementAndIsFreedWithTheObject)
{
    const size_t before = LmCudaHost::liveAllocationCount();
    {
        LmLinearMemory<unsigned long long> counters(LmResolution3{800, 600, 8}, 0);
        EXPECT_EQ(counters.getResolution().x, 800u);
        EXPECT_EQ(counters.getResolution().y, 600u);
        EXPECT_EQ(counters.getResolution().z, 8u);
        EXPECT_EQ(counters.getNbElements(), 3840000u);
        EXPECT_EQ(counters.getMemorySize(), 30720000u);
        EXPECT_EQ(counters.getPitch(), 800u * 8u);
        EXPECT_FALSE(counters.isGLBuffer());
        EXPECT_FALSE(counters.isMapped());
        EXPECT_EQ(counters.getBufferObject(), 0u);
        ASSERT_NE(counters.getPointer(), nullptr);
        EXPECT_TRUE(LmCudaHost::isDevicePointer(counters.getPointer(), counters.getMemorySize()));
        EXPECT_EQ(LmCudaHost::liveAllocationCount(), before + 1);
    }
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), before);
}

TEST_F(LmLinearMemoryTest, PitchFollowsTheElementSize)
{
    LmLinearMemory<uchar4> colours(LmResolution3{7, 3, 2}, 0);
    EXPECT_EQ(colours.getPitch(), 7u * sizeof(uchar4));
    EXPECT_EQ(colours.getMemorySize(), 7u * 3u * 2u * sizeof(uchar4));
    EXPECT_TRUE(LmCudaHost::isDevicePointer(colours.getPointer(), colours.getMemorySize()));
}

TEST_F(LmLinearMemoryTest, ReservedTopOptionBitIsDroppedAndTheMemoryStillFreed)
{
    const size_t before = LmCudaHost::liveAllocationCount();
    {
        LmLinearMemory<unsigned long long> counters(LmResolution3{4, 4, 1}, 0x80000000u);
        EXPECT_EQ(counters.getOptions(), 0u);
        EXPECT_FALSE(counters.isGLBuffer());
        EXPECT_TRUE(LmCudaHost::isDevicePointer(counters.getPointer(), counters.getMemorySize()));
    }
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), before) << "bit 31 from the caller must not stop the free";
}

TEST_F(LmLinearMemoryTest, FillSetsEveryByteOfTheWholeArray)
{
    LmLinearMemory<unsigned long long> counters(LmResolution3{5, 3, 8}, 0);
    counters.fill(0xA5);
    std::vector<unsigned long long> host(counters.getNbElements(), 0);
    ASSERT_EQ(
        cudaMemcpy(host.data(), counters.getPointer(), counters.getMemorySize(), cudaMemcpyDeviceToHost),
        cudaSuccess);
    for (unsigned long long value : host)
    {
        ASSERT_EQ(value, 0xA5A5A5A5A5A5A5A5ull);
    }
    counters.fill(0);
    ASSERT_EQ(
        cudaMemcpy(host.data(), counters.getPointer(), counters.getMemorySize(), cudaMemcpyDeviceToHost),
        cudaSuccess);
    EXPECT_EQ(host, std::vector<unsigned long long>(host.size(), 0));
}

TEST_F(LmLinearMemoryTest, MapAndUnmapOfDeviceMemoryChangeNothing)
{
    LmLinearMemory<unsigned long long> counters(LmResolution3{2, 2, 2}, 0);
    const unsigned long long* pointer = counters.getPointer();
    counters.unmap();
    counters.map();
    EXPECT_EQ(counters.getPointer(), pointer);
}

using LmLinearMemoryDeathTest = LmLinearMemoryTest;

TEST_F(LmLinearMemoryDeathTest, FailedCudaCallsOfTheDeviceArrayEndTheProcess)
{
    EXPECT_EXIT(
        {
            LmCudaHost::failCall("cudaMalloc", 1, cudaErrorMemoryAllocation);
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorMemoryAllocation));
    EXPECT_EXIT(
        {
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
            LmCudaHost::failCall("cudaMemset", 1, cudaErrorInvalidValue);
            counters.fill(0);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorInvalidValue));
    EXPECT_EXIT(
        {
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
            LmCudaHost::failCall("cudaFree", 1, cudaErrorInvalidDevicePointer);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorInvalidDevicePointer));
}

} // namespace
