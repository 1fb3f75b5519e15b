#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

class LmCudaHostErrorsTest : public ::testing::Test
{
protected:
    void SetUp() override { cudaGetLastError(); }

    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        cudaDeviceReset();
    }

    // The pending error that another host thread reads.
    static cudaError_t lastErrorOfAnotherThread()
    {
        cudaError_t error = cudaSuccess;
        std::thread([&error] { error = cudaGetLastError(); }).join();
        return error;
    }
};

TEST_F(LmCudaHostErrorsTest, ThePendingErrorBelongsToTheThreadThatFailed)
{
    EXPECT_EQ(cudaMalloc(nullptr, 1), cudaErrorInvalidValue);
    EXPECT_EQ(lastErrorOfAnotherThread(), cudaSuccess);

    cudaError_t otherFailure = cudaSuccess;
    std::thread(
        [&otherFailure]
        {
            cudaFree(reinterpret_cast<void*>(0x10));
            otherFailure = cudaPeekAtLastError();
        })
        .join();
    EXPECT_EQ(otherFailure, cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmCudaHostErrorsTest, AFaultOfDeviceCodeStaysUntilTheDeviceIsReset)
{
    const cudaError_t cStickyErrors[] = {cudaErrorLaunchFailure,
                                         cudaErrorLaunchTimeout,
                                         cudaErrorIllegalAddress,
                                         cudaErrorMisalignedAddress,
                                         cudaErrorIllegalInstruction,
                                         cudaErrorHardwareStackError,
                                         cudaErrorAssert};
    for (cudaError_t sticky : cStickyErrors)
    {
        SCOPED_TRACE(cudaGetErrorName(sticky));
        void* before = nullptr;
        ASSERT_EQ(cudaMalloc(&before, 16), cudaSuccess);

        // The synchronisation after a kernel is where its fault shows.
        LmCudaHost::failCall("cudaDeviceSynchronize", 1, sticky);
        EXPECT_EQ(cudaDeviceSynchronize(), sticky);
        void* pointer = nullptr;
        EXPECT_EQ(cudaMalloc(&pointer, 16), sticky);
        EXPECT_EQ(pointer, nullptr);
        EXPECT_EQ(cudaFree(before), sticky);
        cudaEvent_t event = nullptr;
        EXPECT_EQ(cudaEventCreate(&event), sticky);
        EXPECT_EQ(cudaDeviceSynchronize(), sticky);
        // Reading it does not clear it, on this thread or any other.
        EXPECT_EQ(cudaGetLastError(), sticky);
        EXPECT_EQ(cudaGetLastError(), sticky);
        EXPECT_EQ(cudaPeekAtLastError(), sticky);
        EXPECT_EQ(lastErrorOfAnotherThread(), sticky);
        // What the runtime knows without the device still answers.
        int count = 0;
        EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        EXPECT_EQ(count, 1);

        // The reset releases what was allocated before the fault and makes the device usable again.
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(LmCudaHost::liveAllocationCount(), 0u);
        ASSERT_EQ(cudaMalloc(&pointer, 16), cudaSuccess);
        EXPECT_EQ(cudaFree(pointer), cudaSuccess);
    }
}

TEST_F(LmCudaHostErrorsTest, OtherFailuresDoNotStick)
{
    LmCudaHost::failCall("cudaDeviceSynchronize", 1, cudaErrorUnknown);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorUnknown);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorUnknown);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

} // namespace
