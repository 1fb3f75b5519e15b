// On the host stand-in, these tests run on an emulated machine without a CUDA device. The GPU build
// leaves this file out (it drives the stand-in) and runs them against the toolkit's runtime.

#include <LmCudaHostControl.h>

#include <gtest/gtest.h>

namespace
{

class LmNoDeviceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { LmCudaHost::setDevices({}); }
    void TearDown() override { LmCudaHost::restoreDefaultDevices(); }
};

const ::testing::Environment* const gNoDevice =
    ::testing::AddGlobalTestEnvironment(new LmNoDeviceEnvironment);

} // namespace
