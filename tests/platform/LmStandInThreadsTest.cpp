#include <LmCudaHostControl.h>
#include <LmCudppHostControl.h>
#include <cuda_runtime.h>
#include <cudpp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Legacy texture references must be declared at file scope, so the fetching threads share this one
// instead of receiving it as an argument.
texture<float4, 1, cudaReadModeElementType> gSharedTexture;

// Host kernels run on all cores and call the runtime and CUDPP from each; the stand-ins' registries
// must stay whole under that. Each worker counts the calls that did not answer as they should.
class LmStandInThreadsTest : public ::testing::Test
{
protected:
    // Failure schedules and the last error outlive a test body, so they are reset here to keep one
    // test from affecting the next.
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmCudppHost::clearFailedCalls();
        cudaGetLastError();
    }

    static constexpr int cThreads = 8;
    static constexpr int cRounds = 200;

    // Calls pWork(thread, round) 8 * 200 = 1600 times in total. All workers use the same pWork
    // object concurrently, so it must not change unguarded state of its own.
    template <class Work> static int runOnThreads(Work pWork)
    {
        std::atomic<int> faults{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < cThreads; ++t)
        {
            // The counter and pWork are captured by reference, which is valid because the joins
            // below finish before either goes away. t is copied because the loop keeps changing
            // it.
            threads.emplace_back(
                [&faults, &pWork, t]
                {
                    for (int round = 0; round < cRounds; ++round)
                    {
                        faults += pWork(t, round);
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        return faults;
    }
};

TEST_F(LmStandInThreadsTest, MemoryEventsAndArraysFromSeveralThreads)
{
    const size_t allocationsBefore = LmCudaHost::liveAllocationCount();
    const int faults = runOnThreads(
        [](int pThread, int pRound)
        {
            int wrong = 0;
            // The cast wraps modulo 256: thread 7 in round 199 gives 217 + 199 = 416, stored as
            // 160. In any one round the eight threads use different values, so a mixed-up block
            // would show.
            const unsigned char value = static_cast<unsigned char>(pThread * 31 + pRound);
            void* pointer = nullptr;
            wrong += cudaMalloc(&pointer, 256) != cudaSuccess;
            wrong += cudaMemset(pointer, value, 256) != cudaSuccess;
            unsigned char back[256] = {};
            wrong += cudaMemcpy(back, pointer, sizeof(back), cudaMemcpyDeviceToHost) != cudaSuccess;
            wrong += back[255] != value;
            wrong += cudaFree(pointer) != cudaSuccess;

            cudaEvent_t start = nullptr;
            cudaEvent_t stop = nullptr;
            wrong += cudaEventCreate(&start) != cudaSuccess;
            wrong += cudaEventCreate(&stop) != cudaSuccess;
            wrong += cudaEventRecord(start) != cudaSuccess;
            wrong += cudaEventRecord(stop) != cudaSuccess;
            // Elapsed time can only be read once both events have completed, hence the wait on the
            // later one.
            wrong += cudaEventSynchronize(stop) != cudaSuccess;
            float ms = -1.0f;
            wrong += cudaEventElapsedTime(&ms, start, stop) != cudaSuccess;
            wrong += cudaEventDestroy(start) != cudaSuccess;
            wrong += cudaEventDestroy(stop) != cudaSuccess;

            const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
            cudaArray_t array = nullptr;
            const float4 texels[2] = {make_float4(float(pRound), 0, 0, 1),
                                      make_float4(float(pThread), 0, 0, 1)};
            wrong += cudaMallocArray(&array, &desc, 2) != cudaSuccess;
            wrong +=
                cudaMemcpyToArray(array, 0, 0, texels, sizeof(texels), cudaMemcpyHostToDevice) != cudaSuccess;
            float4 read[2] = {};
            wrong +=
                cudaMemcpyFromArray(read, array, 0, 0, sizeof(read), cudaMemcpyDeviceToHost) != cudaSuccess;
            // The second texel carries the thread number, so contents from another worker's array
            // would be noticed.
            wrong += read[1].x != float(pThread);
            wrong += cudaFreeArray(array) != cudaSuccess;
            // Schedules and clears failures of a call no worker makes, while the others consult the schedule.
            LmCudaHost::failCall("cudaSetDevice", 1000, cudaErrorUnknown);
            return wrong;
        });
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), allocationsBefore);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmStandInThreadsTest, FetchesSeeAWholeArrayWhileOthersAreMadeAndFreed)
{
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    cudaArray_t table = nullptr;
    ASSERT_EQ(cudaMallocArray(&table, &desc, 4), cudaSuccess);
    // Identical texels make the expected fetch independent of which texel is read.
    const float4 texels[4] = {make_float4(1, 2, 3, 4), make_float4(1, 2, 3, 4), make_float4(1, 2, 3, 4),
                              make_float4(1, 2, 3, 4)};
    ASSERT_EQ(cudaMemcpyToArray(table, 0, 0, texels, sizeof(texels), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaBindTextureToArray(gSharedTexture, table), cudaSuccess);

    const int faults = runOnThreads(
        [&desc](int pThread, int pRound)
        {
            // Even threads churn arrays of width 1 to 200 while odd threads fetch from the bound
            // table.
            if (pThread % 2 == 0)
            {
                cudaArray_t other = nullptr;
                int wrong = cudaMallocArray(&other, &desc, size_t(pRound + 1)) != cudaSuccess;
                return wrong + (cudaFreeArray(other) != cudaSuccess);
            }
            float4 value = tex1D(gSharedTexture, 2.5f);
            return int(value.x != 1.0f || value.w != 4.0f);
        });
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(cudaUnbindTexture(gSharedTexture), cudaSuccess);
    // The table is freed only after the workers have joined and the texture no longer refers to
    // it.
    EXPECT_EQ(cudaFreeArray(table), cudaSuccess);
}

TEST_F(LmStandInThreadsTest, CudppLibrariesAndPlansFromSeveralThreads)
{
    const size_t plansBefore = LmCudppHost::livePlanCount();
    const size_t librariesBefore = LmCudppHost::liveLibraryCount();
    const int faults = runOnThreads(
        [](int pThread, int pRound)
        {
            CUDPPHandle library = 0;
            int wrong = cudppCreate(&library) != CUDPP_SUCCESS;
            const CUDPPConfiguration sort = {CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT, CUDPP_OPTION_FORWARD};
            CUDPPHandle plan = 0;
            // The element count is unique to each thread and round, from 1 to 1600: thread 3 in
            // round 5 asks for 606. Reading it back therefore reveals a handle that resolves to
            // another worker's plan.
            wrong += cudppPlan(library, &plan, sort, size_t(pThread * cRounds + pRound + 1), 1, 0) !=
                     CUDPP_SUCCESS;
            size_t elements = 0;
            wrong += !LmCudppHost::planInfo(plan, nullptr, &elements);
            wrong += elements != size_t(pThread * cRounds + pRound + 1);
            wrong += cudppDestroyPlan(plan) != CUDPP_SUCCESS;
            wrong += cudppDestroy(library) != CUDPP_SUCCESS;
            return wrong;
        });
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(LmCudppHost::livePlanCount(), plansBefore);
    EXPECT_EQ(LmCudppHost::liveLibraryCount(), librariesBefore);
    // An increment lost between threads would leave this short of 1600.
    EXPECT_EQ(LmCudppHost::callCount("cudppPlan"), unsigned(cThreads * cRounds));
}

} // namespace
