#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

class LmCudaHostEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(cudaEventCreate(&_start), cudaSuccess);
        ASSERT_EQ(cudaEventCreate(&_stop), cudaSuccess);
    }

    void TearDown() override
    {
        cudaEventDestroy(_start);
        cudaEventDestroy(_stop);
        LmCudaHost::keepEventsPendingUntilSynchronized(false);
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }

    cudaEvent_t _start = nullptr;
    cudaEvent_t _stop = nullptr;
};

TEST_F(LmCudaHostEventsTest, ElapsedTimeIsTheTimeBetweenRecordsInMilliseconds)
{
    ASSERT_EQ(cudaEventRecord(_start, 0), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(cudaEventRecord(_stop, 0), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(_stop), cudaSuccess);
    float ms = -1.0f;
    ASSERT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaSuccess);
    EXPECT_GE(ms, 30.0f);
    EXPECT_LT(ms, 30000.0f);
    // Reversed events give the negative span.
    float reversed = 0.0f;
    ASSERT_EQ(cudaEventElapsedTime(&reversed, _stop, _start), cudaSuccess);
    EXPECT_FLOAT_EQ(reversed, -ms);
}

TEST_F(LmCudaHostEventsTest, UnrecordedDestroyedAndForeignEventsFail)
{
    float ms = 12.0f;
    ASSERT_EQ(cudaEventRecord(_start), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaErrorInvalidResourceHandle);
    EXPECT_FLOAT_EQ(ms, 12.0f);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, _start, _start), cudaErrorInvalidValue);

    cudaEvent_t gone = nullptr;
    ASSERT_EQ(cudaEventCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(gone), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventQuery(nullptr), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    // Only the default stream exists.
    EXPECT_EQ(cudaEventRecord(_stop, reinterpret_cast<cudaStream_t>(0x10)), cudaErrorInvalidResourceHandle);
}

TEST_F(LmCudaHostEventsTest, ATimeIsReadyOnlyOnceTheHostSynchronisedWithBothEvents)
{
    float ms = 12.0f;
    ASSERT_EQ(cudaEventRecord(_start), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(_stop), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaErrorNotReady);
    EXPECT_FLOAT_EQ(ms, 12.0f);
    // Not ready is a state, not a failure: nothing is left pending.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // Synchronising with the later event completes the earlier one on the same stream too.
    ASSERT_EQ(cudaEventSynchronize(_stop), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaSuccess);

    // A record after the last synchronisation is pending again, until the device is synchronised.
    ASSERT_EQ(cudaEventRecord(_start), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _stop, _start), cudaErrorNotReady);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _stop, _start), cudaSuccess);

    // A query finds the host's work done and so completes the event.
    ASSERT_EQ(cudaEventRecord(_stop), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(_stop), cudaSuccess);
    EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaSuccess);
}

// As on a device still busy with the work before them: a query finds the events pending until the host
// synchronises, with the device or with the event or a later one.
TEST_F(LmCudaHostEventsTest, KeptPendingEventsAreCompleteOnlyAfterASynchronisation)
{
    LmCudaHost::keepEventsPendingUntilSynchronized(true);
    const struct
    {
        const char* how;
        cudaError_t (*synchronize)(cudaEvent_t pStart, cudaEvent_t pStop);
    } synchronisations[] = {
        {"the device", [](cudaEvent_t, cudaEvent_t) { return cudaDeviceSynchronize(); }},
        {"the later event", [](cudaEvent_t, cudaEvent_t pStop) { return cudaEventSynchronize(pStop); }},
    };
    for (const auto& synchronisation : synchronisations)
    {
        SCOPED_TRACE(synchronisation.how);
        float ms = 12.0f;
        ASSERT_EQ(cudaEventRecord(_start), cudaSuccess);
        ASSERT_EQ(cudaEventRecord(_stop), cudaSuccess);
        for (int query = 0; query < 2; ++query)
        {
            EXPECT_EQ(cudaEventQuery(_start), cudaErrorNotReady);
            EXPECT_EQ(cudaEventQuery(_stop), cudaErrorNotReady);
            EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaErrorNotReady);
        }
        EXPECT_FLOAT_EQ(ms, 12.0f);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "not ready is a state, not a failure";

        ASSERT_EQ(synchronisation.synchronize(_start, _stop), cudaSuccess);
        EXPECT_EQ(cudaEventQuery(_start), cudaSuccess);
        EXPECT_EQ(cudaEventQuery(_stop), cudaSuccess);
        EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaSuccess);
    }
    // A query of an event that was never recorded finds nothing to wait for.
    cudaEvent_t unrecorded = nullptr;
    ASSERT_EQ(cudaEventCreate(&unrecorded), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(unrecorded), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(unrecorded), cudaSuccess);

    LmCudaHost::keepEventsPendingUntilSynchronized(false);
    ASSERT_EQ(cudaEventRecord(_stop), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(_stop), cudaSuccess) << "by default the host's finished work is complete";
}

TEST_F(LmCudaHostEventsTest, ScheduledFailureOfARecord)
{
    LmCudaHost::failCall("cudaEventRecord", 2, cudaErrorUnknown);
    EXPECT_EQ(cudaEventRecord(_start), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(_stop), cudaErrorUnknown);
    float ms = 0.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, _start, _stop), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
}

} // namespace
