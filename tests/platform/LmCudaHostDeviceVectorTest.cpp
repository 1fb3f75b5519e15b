#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <thrust/device_vector.h>

#include <gtest/gtest.h>

#include <new>

namespace
{

class LmCudaHostDeviceVectorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
    }
};

TEST_F(LmCudaHostDeviceVectorTest, StorageIsDeviceMemoryOfTheRuntime)
{
    thrust::device_vector<unsigned int> vector(64, 3u);
    EXPECT_TRUE(
        LmCudaHost::isDevicePointer(thrust::raw_pointer_cast(vector.data()), 64 * sizeof(unsigned int)));
}

TEST_F(LmCudaHostDeviceVectorTest, AFailedAllocationThrowsAndLeavesNoErrorPending)
{
    LmCudaHost::failCall("cudaMalloc", 1, cudaErrorMemoryAllocation);
    EXPECT_THROW(thrust::device_vector<unsigned int>(16), std::bad_alloc);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    LmCudaHost::DeviceDescription small = LmCudaHost::defaultDevice();
    small.totalGlobalMem = 1024;
    LmCudaHost::setDevices({small});
    EXPECT_THROW(thrust::device_vector<unsigned int>(1024), std::bad_alloc);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    LmCudaHost::restoreDefaultDevices();
}

// A release that fails is not swallowed: it throws, and from a destructor that ends the process.
TEST_F(LmCudaHostDeviceVectorTest, AFailedReleaseInTheDestructorEndsTheProcess)
{
    EXPECT_DEATH(
        {
            thrust::device_vector<unsigned int> vector(4, 1u);
            LmCudaHost::failCall("cudaFree", 1, cudaErrorInvalidDevicePointer);
        },
        "device free failed");
}

} // namespace
