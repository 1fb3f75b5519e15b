#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace
{

class LmCudaHostDevicesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }
};

TEST_F(LmCudaHostDevicesTest, DefaultIsOneHonestHostDeviceOfCapability20)
{
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 1);
    cudaDeviceProp properties{};
    ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
    EXPECT_STREQ(properties.name, "Lumarith host emulation device (CPU)");
    EXPECT_EQ(properties.major, 2);
    EXPECT_EQ(properties.minor, 0);
    EXPECT_EQ(properties.warpSize, 32);
    EXPECT_EQ(properties.multiProcessorCount, std::max(1, int(std::thread::hardware_concurrency())));
    EXPECT_GT(properties.clockRate, 0);
    EXPECT_EQ(properties.computeMode, cudaComputeModeDefault);
    EXPECT_GT(properties.totalGlobalMem, 0u);
}

TEST_F(LmCudaHostDevicesTest, SetDeviceListIsReportedAsSet)
{
    LmCudaHost::DeviceDescription old;
    old.name = "Old board";
    old.major = 1;
    old.minor = 3;
    old.warpSize = 16;
    old.multiProcessorCount = 30;
    old.clockRate = 1296000;
    old.computeMode = cudaComputeModeProhibited;
    LmCudaHost::DeviceDescription recent = old;
    recent.name = std::string(300, 'n'); // longer than the record holds
    recent.major = 3;
    recent.minor = 5;
    recent.warpSize = 32;
    LmCudaHost::setDevices({old, recent});

    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 2);
    cudaDeviceProp properties{};
    ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
    EXPECT_STREQ(properties.name, "Old board");
    EXPECT_EQ(properties.major, 1);
    EXPECT_EQ(properties.minor, 3);
    EXPECT_EQ(properties.warpSize, 16);
    EXPECT_EQ(properties.multiProcessorCount, 30);
    EXPECT_EQ(properties.clockRate, 1296000);
    EXPECT_EQ(properties.computeMode, cudaComputeModeProhibited);
    ASSERT_EQ(cudaGetDeviceProperties(&properties, 1), cudaSuccess);
    EXPECT_EQ(std::strlen(properties.name), sizeof(properties.name) - 1);
    EXPECT_EQ(properties.major, 3);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int current = -1;
    ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(current, 1);

    LmCudaHost::restoreDefaultDevices();
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
}

TEST_F(LmCudaHostDevicesTest, EmptyListIsAMachineWithoutDevice)
{
    LmCudaHost::setDevices({});
    int count = 5;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorNoDevice);
}

TEST_F(LmCudaHostDevicesTest, BadOrdinalsAndNullRecordsAreRefused)
{
    cudaDeviceProp properties{};
    EXPECT_EQ(cudaGetDeviceProperties(&properties, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&properties, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDevice(nullptr), cudaErrorInvalidValue);
}

TEST_F(LmCudaHostDevicesTest, ScheduledFailureOfTheCountQuery)
{
    LmCudaHost::failCall("cudaGetDeviceCount", 1, cudaErrorInitializationError);
    int count = 7;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInitializationError);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
}

TEST_F(LmCudaHostDevicesTest, EveryCodeHasItsOwnNameAndText)
{
    std::set<std::string> names;
    std::set<std::string> texts;
    for (int code = cudaSuccess; code <= cudaErrorUnknown; ++code)
    {
        names.insert(cudaGetErrorName(cudaError_t(code)));
        texts.insert(cudaGetErrorString(cudaError_t(code)));
    }
    EXPECT_EQ(names.size(), size_t(cudaErrorUnknown) + 1);
    EXPECT_EQ(texts.size(), size_t(cudaErrorUnknown) + 1);
    EXPECT_STREQ(cudaGetErrorName(cudaSuccess), "cudaSuccess");
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorMemoryAllocation), "cudaErrorMemoryAllocation");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    // The runtime names an unknown code with its description.
    EXPECT_STREQ(cudaGetErrorString(cudaError_t(-3)), "unrecognized error code");
    EXPECT_STREQ(cudaGetErrorName(cudaError_t(100000)), "unrecognized error code");
}

} // namespace
