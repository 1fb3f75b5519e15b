#include <Lumarith/SlPerfMon/LmDeviceSelection.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>
#include <tests/support/LmOutputCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using LmCudaHost::DeviceDescription;

DeviceDescription device(int pMajor, int pMinor, int pMultiprocessors, int pClockRate = 1000000,
                         cudaComputeMode pMode = cudaComputeModeDefault)
{
    DeviceDescription description;
    description.name = "device " + std::to_string(pMajor) + "." + std::to_string(pMinor);
    description.major = pMajor;
    description.minor = pMinor;
    description.multiProcessorCount = pMultiprocessors;
    description.clockRate = pClockRate;
    description.computeMode = pMode;
    return description;
}

class LmDeviceSelectionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }
};

TEST_F(LmDeviceSelectionTest, FastestEligibleDeviceIsChosen)
{
    struct Case
    {
        const char* what;
        std::vector<DeviceDescription> devices;
        int expected;
        std::string output;
    };
    const std::string unknown61 = "MapSMtoCores for SM 6.1 is undefined.  Default to use 128 Cores/SM\n";
    const Case cases[] = {
        {"one device", {device(2, 0, 1)}, 0, ""},
        {"below major 3 every version competes: 3 x 48 beats 4 x 32",
         {device(2, 0, 4), device(2, 1, 3)},
         1,
         ""},
        {"newest major 3: a faster 2.x device is left out",
         {device(2, 0, 100), device(3, 5, 2), device(3, 0, 4)},
         2,
         ""},
        {"a tie keeps the first", {device(3, 0, 2), device(3, 0, 2)}, 0, ""},
        {"clock rate counts", {device(5, 0, 2, 1000000), device(5, 2, 2, 1500000)}, 1, ""},
        {"a prohibited device neither competes nor sets the newest major",
         {device(5, 0, 50, 1000000, cudaComputeModeProhibited), device(2, 0, 100), device(3, 0, 1)},
         2,
         ""},
        {"products beyond 32 bits: 80 x 192 x 2 GHz", {device(3, 5, 1), device(3, 5, 80, 2000000)}, 1, ""},
        {"unknown versions count 128 cores and say so",
         {device(6, 1, 1), device(6, 1, 2)},
         1,
         unknown61 + unknown61},
        {"the emulation version counts one core", {device(9999, 9999, 200), device(2, 0, 4)}, 0, ""},
        {"the emulation version loses against 32 cores", {device(9999, 9999, 31), device(2, 0, 1)}, 1, ""},
        {"the emulation version is not of the newest major 3",
         {device(9999, 9999, 1000), device(3, 0, 1)},
         1,
         ""},
        {"nothing beats a throughput of 0: device 0", {device(2, 0, 0), device(2, 0, 0)}, 0, ""},
    };
    for (const Case& c : cases)
    {
        LmCudaHost::setDevices(c.devices);
        cudaSetDevice(0);
        LmTest::LmOutputCapture capture;
        const int chosen = SlPerfMon::gpuGetMaxGflopsDeviceId();
        capture.stop();
        EXPECT_EQ(chosen, c.expected) << c.what;
        EXPECT_EQ(capture.out(), c.output) << c.what;
        EXPECT_EQ(capture.err(), "") << c.what;
        int current = -1;
        cudaGetDevice(&current);
        EXPECT_EQ(current, 0) << c.what << ": the current device stays";
    }
}

TEST_F(LmDeviceSelectionTest, CoresPerMultiprocessorOfEachKnownVersion)
{
    const int table[][3] = {{2, 0, 32},  {2, 1, 48},  {3, 0, 192}, {3, 2, 192},
                            {3, 5, 192}, {3, 7, 192}, {5, 0, 128}, {5, 2, 128}};
    for (const auto& entry : table)
    {
        LmTest::LmOutputCapture capture;
        EXPECT_EQ(SlPerfMon::coresPerMultiprocessor(entry[0], entry[1]), entry[2]);
        capture.stop();
        EXPECT_EQ(capture.out(), "");
    }
    LmTest::LmOutputCapture capture;
    EXPECT_EQ(SlPerfMon::coresPerMultiprocessor(1, 3), 128);
    capture.stop();
    EXPECT_EQ(capture.out(), "MapSMtoCores for SM 1.3 is undefined.  Default to use 128 Cores/SM\n");
}

using LmDeviceSelectionDeathTest = LmDeviceSelectionTest;

TEST_F(LmDeviceSelectionDeathTest, FailedCountEndsTheProcessNamingTheCall)
{
    // Re-run in a fresh process: a fork of a process whose GL threads run would trip the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The runtime reports a machine without devices as a failed count.
    LmCudaHost::setDevices({});
    EXPECT_EXIT(
        SlPerfMon::gpuGetMaxGflopsDeviceId(), ::testing::ExitedWithCode(1),
        ::testing::MatchesRegex(
            "CUDA error at .*LmDeviceSelection\\.cpp:[0-9]+ code=" + std::to_string(int(cudaErrorNoDevice)) +
            "\\(cudaErrorNoDevice\\) \"cudaGetDeviceCount\\(&deviceCount\\)\" \n"));
    LmCudaHost::restoreDefaultDevices();

    LmCudaHost::failCall("cudaGetDeviceCount", 1, cudaErrorInitializationError);
    EXPECT_EXIT(SlPerfMon::gpuGetMaxGflopsDeviceId(), ::testing::ExitedWithCode(1),
                ::testing::ContainsRegex("code=" + std::to_string(int(cudaErrorInitializationError)) +
                                         "\\(cudaErrorInitializationError\\) \"cudaGetDeviceCount"));
}

TEST_F(LmDeviceSelectionDeathTest, AllDevicesProhibitedEndsTheProcess)
{
    // Re-run in a fresh process: a fork of a process whose GL threads run would trip the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LmCudaHost::setDevices({device(3, 0, 1, 1000000, cudaComputeModeProhibited),
                            device(2, 0, 1, 1000000, cudaComputeModeProhibited)});
    EXPECT_EXIT(
        SlPerfMon::gpuGetMaxGflopsDeviceId(), ::testing::ExitedWithCode(1),
        ::testing::Eq("gpuGetMaxGflopsDeviceId() CUDA error: all devices have compute mode prohibited.\n"));
}

} // namespace
