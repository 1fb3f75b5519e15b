/*
 * Checks the host-side CUDA memory calls through the public API: allocation, set, copy, free, the
 * pending error and device reset. Each test runs on the fixture, which records the live allocation
 * count beforehand and compares it afterwards, so a leaked block fails the test that made it. The
 * pending error, the scheduled failures and the device list are state shared between tests, so
 * teardown puts them back before that comparison. LmCudaHost supplies what the CUDA API cannot:
 * pointer queries, chosen devices, failures on demand and adopted host memory.
 */
#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

class LmCudaHostMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _liveBefore = LmCudaHost::liveAllocationCount();
        // Reading the error also clears it, so a failure left by earlier code cannot show up in a
        // test that expects cudaSuccess first.
        cudaGetLastError();
    }

    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
        // The count is compared with the starting value and not with zero, so allocations that
        // outlive the tests do not matter.
        EXPECT_EQ(LmCudaHost::liveAllocationCount(), _liveBefore);
    }

    size_t _liveBefore = 0;
};

TEST_F(LmCudaHostMemoryTest, AllocatedMemoryIsAlignedWritableAndTracked)
{
    void* pointer = nullptr;
    ASSERT_EQ(cudaMalloc(&pointer, 1000), cudaSuccess);
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 256, 0u);
    EXPECT_TRUE(LmCudaHost::isDevicePointer(pointer, 1000));
    // Byte 999 is the last one of the block. A range of 1 from there fits, while a range of 2
    // would also cover byte 1000 and is refused.
    EXPECT_TRUE(LmCudaHost::isDevicePointer(static_cast<char*>(pointer) + 999, 1));
    EXPECT_FALSE(LmCudaHost::isDevicePointer(static_cast<char*>(pointer) + 999, 2));

    ASSERT_EQ(cudaMemset(pointer, 0xAB, 1000), cudaSuccess);
    std::vector<unsigned char> back(1000);
    ASSERT_EQ(cudaMemcpy(back.data(), pointer, 1000, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<unsigned char>(1000, 0xAB));

    EXPECT_EQ(cudaFree(pointer), cudaSuccess);
    EXPECT_FALSE(LmCudaHost::isDevicePointer(pointer, 1));
}

TEST_F(LmCudaHostMemoryTest, ZeroBytesGiveNullAndNullFreesNothing)
{
    // Starting from a non-null value shows that the call itself wrote the null.
    void* pointer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&pointer, 0), cudaSuccess);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

TEST_F(LmCudaHostMemoryTest, ForeignInteriorAndFreedPointersAreRefused)
{
    int hostValue = 0;
    EXPECT_EQ(cudaFree(&hostValue), cudaErrorInvalidDevicePointer);

    void* pointer = nullptr;
    ASSERT_EQ(cudaMalloc(&pointer, 64), cudaSuccess);
    // An address inside a live block is not enough for cudaFree; it needs the start. The refusal
    // leaves the block alive, as the successful free further down shows.
    EXPECT_EQ(cudaFree(static_cast<char*>(pointer) + 8), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaMemset(&hostValue, 0, sizeof(hostValue)), cudaErrorInvalidDevicePointer);
    // An overlong range from a known block is an invalid value, whereas memory the device does not
    // know is an invalid device pointer.
    EXPECT_EQ(cudaMemset(pointer, 0, 65), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(&hostValue, pointer, 65, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(pointer, &hostValue, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaMemcpy(pointer, &hostValue, 4, cudaMemcpyKind(42)), cudaErrorInvalidMemcpyDirection);
    ASSERT_EQ(cudaFree(pointer), cudaSuccess);
    EXPECT_EQ(cudaFree(pointer), cudaErrorInvalidDevicePointer);
}

TEST_F(LmCudaHostMemoryTest, NullArgumentsAreInvalidValues)
{
    EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(nullptr, 0, 16), cudaErrorInvalidValue);
    int value = 0;
    EXPECT_EQ(cudaMemcpy(nullptr, &value, 4, cudaMemcpyHostToHost), cudaErrorInvalidValue);
}

TEST_F(LmCudaHostMemoryTest, MoreThanTheDeviceHoldsIsOutOfMemory)
{
    LmCudaHost::DeviceDescription small = LmCudaHost::defaultDevice();
    small.totalGlobalMem = 4096;
    LmCudaHost::setDevices({small});
    void* pointer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&pointer, 4097), cudaErrorMemoryAllocation);
    // A refused allocation leaves the caller's pointer as it was.
    EXPECT_EQ(pointer, reinterpret_cast<void*>(0x1));
    // Rounding the largest size_t up to an alignment would wrap to a small number, so this request
    // must fail before such arithmetic can make it fit.
    EXPECT_EQ(cudaMalloc(&pointer, size_t(-1)), cudaErrorMemoryAllocation);
}

TEST_F(LmCudaHostMemoryTest, WithoutDeviceNothingIsAllocated)
{
    LmCudaHost::setDevices({});
    void* pointer = nullptr;
    EXPECT_EQ(cudaMalloc(&pointer, 16), cudaErrorNoDevice);
    EXPECT_EQ(pointer, nullptr);
}

TEST_F(LmCudaHostMemoryTest, PendingErrorIsTheLastFailureUntilRead)
{
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int hostValue = 0;
    EXPECT_EQ(cudaFree(&hostValue), cudaErrorInvalidDevicePointer);
    // This second failure replaces the one from cudaFree as the pending error.
    EXPECT_EQ(cudaMalloc(nullptr, 1), cudaErrorInvalidValue);

    // A later success does not clear the pending error; reading it does.
    void* pointer = nullptr;
    ASSERT_EQ(cudaMalloc(&pointer, 8), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(pointer), cudaSuccess);
}

TEST_F(LmCudaHostMemoryTest, ScheduledFailureHitsTheNthCallOnly)
{
    // The number counts calls from this point on: the first cudaMalloc below succeeds and the
    // second fails.
    LmCudaHost::failCall("cudaMalloc", 2, cudaErrorMemoryAllocation);
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    EXPECT_EQ(cudaMalloc(&first, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&second, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&third, 8), cudaSuccess);
    EXPECT_EQ(cudaFree(third), cudaSuccess);

    // Two failures scheduled for one function count down together.
    LmCudaHost::failCall("cudaMalloc", 1, cudaErrorInvalidValue);
    // Call 1 takes the first failure, call 2 succeeds and gives third a block, and call 3 takes
    // this one.
    LmCudaHost::failCall("cudaMalloc", 3, cudaErrorNoDevice);
    EXPECT_EQ(cudaMalloc(&third, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc(&third, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&second, 8), cudaErrorNoDevice);
    // Two failures due on the same call: one fails it, the other the call after.
    LmCudaHost::failCall("cudaMalloc", 1, cudaErrorInvalidValue);
    LmCudaHost::failCall("cudaMalloc", 1, cudaErrorNoDevice);
    EXPECT_EQ(cudaMalloc(&second, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMalloc(&second, 8), cudaErrorNoDevice);
    EXPECT_EQ(cudaFree(third), cudaSuccess);
    // Clearing drops a failure that was not reached yet.
    LmCudaHost::failCall("cudaFree", 1, cudaErrorUnknown);
    LmCudaHost::clearFailedCalls();
    EXPECT_EQ(cudaFree(first), cudaSuccess);
}

TEST_F(LmCudaHostMemoryTest, AdoptedHostMemoryIsDeviceMemoryButNotFreed)
{
    std::vector<unsigned int> buffer(32, 7);
    ASSERT_EQ(LmCudaHost::adoptHostMemory(buffer.data(), buffer.size() * sizeof(unsigned int)), cudaSuccess);
    EXPECT_TRUE(LmCudaHost::isDevicePointer(buffer.data() + 4, 8));
    // One element further in lies inside the range already adopted, so the overlap is refused.
    EXPECT_EQ(LmCudaHost::adoptHostMemory(buffer.data() + 1, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset(buffer.data(), 0, buffer.size() * sizeof(unsigned int)), cudaSuccess);
    EXPECT_EQ(buffer[31], 0u);
    // The vector still owns the storage, so only releaseHostMemory may end the adoption.
    EXPECT_EQ(cudaFree(buffer.data()), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(LmCudaHost::releaseHostMemory(buffer.data()), cudaSuccess);
    EXPECT_FALSE(LmCudaHost::isDevicePointer(buffer.data(), 4));
    EXPECT_EQ(LmCudaHost::releaseHostMemory(buffer.data()), cudaErrorInvalidValue);
}

TEST_F(LmCudaHostMemoryTest, DeviceResetReleasesEverything)
{
    void* pointer = nullptr;
    ASSERT_EQ(cudaMalloc(&pointer, 128), cudaSuccess);
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    cudaMalloc(nullptr, 1);
    // The reset also releases blocks that were live before this test, so teardown has to expect
    // zero.
    _liveBefore = 0;

    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(pointer), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaEventDestroy(event), cudaErrorInvalidResourceHandle);
}

} // namespace
