#pragma once
// For tests that need a CUDA device: the stand-in build always has one unless a test removed it; a
// GPU build on a machine without a GPU has none, and such a test is skipped there.

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

namespace LmTest
{

inline bool hasCudaDevice()
{
    int devices = 0;
    const bool listed = cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0;
    cudaGetLastError(); // the answer of a machine without a device is no error of the test
    return listed;
}

} // namespace LmTest

#define LM_SKIP_WITHOUT_CUDA_DEVICE()                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (!::LmTest::hasCudaDevice())                                                                      \
        {                                                                                                    \
            GTEST_SKIP() << "no CUDA device";                                                                \
        }                                                                                                    \
    } while (false)
