#pragma once
// Fixture base for tests of CUDPP users: clears scheduled failures and call counts before each test, and
// after it releases what the test made (release()) and checks that no CUDPP library or plan outlived it.

#include <LmCudppHostControl.h>

#include <gtest/gtest.h>

namespace LmTest
{

class LmCudppLeakCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LmCudppHost::clearFailedCalls();
        LmCudppHost::resetCallCounts();
        _libraries = LmCudppHost::liveLibraryCount();
        _plans = LmCudppHost::livePlanCount();
    }

    void TearDown() override
    {
        LmCudppHost::clearFailedCalls();
        release();
        EXPECT_EQ(LmCudppHost::liveLibraryCount(), _libraries);
        EXPECT_EQ(LmCudppHost::livePlanCount(), _plans);
    }

    virtual void release() = 0;

    size_t _libraries = 0;
    size_t _plans = 0;
};

} // namespace LmTest
