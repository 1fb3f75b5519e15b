#include <Lumarith/SlPerfMon/LmDevicePerformanceTimer.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{

using SlPerfMon::LmDevicePerformanceTimer;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class LmDevicePerformanceTimerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
    }

    LmDevicePerformanceTimer _timer;
};

TEST_F(LmDevicePerformanceTimerTest, FreshRecordHasTwoEventsAndClearedKernelTimers)
{
    const LmDevicePerformanceTimer::Event event = _timer.createEvent();
    EXPECT_NE(event.start, nullptr);
    EXPECT_NE(event.stop, nullptr);
    EXPECT_NE(event.start, event.stop);
    for (unsigned long long timer : event.kernelTimers)
    {
        EXPECT_EQ(timer, 0u);
    }
    // Neither event was recorded: the runtime refuses the query and the duration reads 0.
    EXPECT_EQ(_timer.getEventDuration(event), 0.0f);
}

TEST_F(LmDevicePerformanceTimerTest, DurationsAndStartToStartTimesInMilliseconds)
{
    LmDevicePerformanceTimer::Event first = _timer.createEvent();
    LmDevicePerformanceTimer::Event second = _timer.createEvent();
    const auto outerStart = std::chrono::steady_clock::now();
    _timer.startEvent(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    _timer.startEvent(second);
    _timer.stopEvent(first);
    _timer.stopEvent(second);
    const float outer =
        std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - outerStart).count();
    cudaDeviceSynchronize();

    const float duration = _timer.getEventDuration(first);
    EXPECT_GE(duration, 29.9f);
    EXPECT_LE(duration, outer + 0.01f);
    const float startToStart = _timer.getStartToStartTime(first, second);
    EXPECT_GE(startToStart, 29.9f);
    EXPECT_LE(startToStart, duration);
    EXPECT_FLOAT_EQ(_timer.getStartToStartTime(second, first), -startToStart);
}

TEST_F(LmDevicePerformanceTimerTest, MeasuringAgainOverwritesTheRecord)
{
    LmDevicePerformanceTimer::Event event = _timer.createEvent();
    _timer.startEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    _timer.stopEvent(event);
    ASSERT_GE(_timer.getEventDuration(event), 19.9f);

    _timer.startEvent(event);
    _timer.stopEvent(event);
    EXPECT_LT(_timer.getEventDuration(event), 19.9f);
    EXPECT_GE(_timer.getEventDuration(event), 0.0f);
}

using LmDevicePerformanceTimerDeathTest = LmDevicePerformanceTimerTest;

TEST_F(LmDevicePerformanceTimerDeathTest, FailedCreationEndsTheProcessWithItsMessage)
{
    // Re-run in a fresh process: a fork of a process whose GL threads run would trip the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string text = cudaGetErrorString(cudaErrorMemoryAllocation);
    const std::string pendingPrefix = "\nCuda error : LmDevicePerformanceTimer::createEvent \n\t- file : '";
    const std::string pendingFileAndLine = "LmDevicePerformanceTimer.cpp' \n\t- line ";
    const std::string syncPrefix = "Cuda error : LmDevicePerformanceTimer::createEvent in file '";
    const std::string syncFileAndLine = "LmDevicePerformanceTimer.cpp' in line ";

    // A failed creation, or a failure of the first synchronisation, is found pending afterwards.
    for (const char* function : {"cudaEventCreate", "cudaDeviceSynchronize"})
    {
        LmCudaHost::failCall(function, 1, cudaErrorMemoryAllocation);
        EXPECT_EXIT(_timer.createEvent(), ::testing::ExitedWithCode(1),
                    AllOf(StartsWith(pendingPrefix), HasSubstr(pendingFileAndLine), EndsWith(" : " + text)))
            << function;
        LmCudaHost::clearFailedCalls();
    }
    // The stop event is the second creation.
    LmCudaHost::failCall("cudaEventCreate", 2, cudaErrorMemoryAllocation);
    EXPECT_EXIT(_timer.createEvent(), ::testing::ExitedWithCode(1),
                AllOf(StartsWith(pendingPrefix), EndsWith(" : " + text)));
    LmCudaHost::clearFailedCalls();

    // The second synchronisation reports its own result.
    LmCudaHost::failCall("cudaDeviceSynchronize", 2, cudaErrorMemoryAllocation);
    EXPECT_EXIT(_timer.createEvent(), ::testing::ExitedWithCode(1),
                AllOf(StartsWith(syncPrefix), HasSubstr(syncFileAndLine), EndsWith(" : " + text + ".\n")));
}

} // namespace
