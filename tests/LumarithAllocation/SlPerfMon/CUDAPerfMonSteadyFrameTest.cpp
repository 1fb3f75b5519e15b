#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <cuda_runtime_api.h>
#include <tests/LumarithAllocation/LmAllocationCounter.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using SlPerfMon::CUDAPerfMon;

class Monitor : public CUDAPerfMon
{
public:
    Monitor() = default;
};

// Every event once, one three times with element counts, one 40 times (past the GPU cap).
void frame(CUDAPerfMon& pMonitor)
{
    pMonitor.startFrame();
    for (unsigned int event = 1; event < CUDAPerfMon::NumApplicationEvents; ++event)
    {
        pMonitor.startEvent(static_cast<CUDAPerfMon::ApplicationEvent>(event));
        pMonitor.stopEvent(static_cast<CUDAPerfMon::ApplicationEvent>(event));
    }
    for (int i = 0; i < 3; ++i)
    {
        pMonitor.startEvent(CUDAPerfMon::gpucache_nodes_subdivKernel);
        pMonitor.setEventNumElems(CUDAPerfMon::gpucache_nodes_subdivKernel, 100);
        pMonitor.stopEvent(CUDAPerfMon::gpucache_nodes_subdivKernel);
    }
    for (int i = 0; i < 40; ++i)
    {
        pMonitor.startEvent(CUDAPerfMon::sl_rendering);
        pMonitor.stopEvent(CUDAPerfMon::sl_rendering);
    }
    pMonitor.stopFrame();
}

TEST(CUDAPerfMonSteadyFrameTest, AfterAWarmUpFrameTimingAllocatesNoHostMemory)
{
    Monitor monitor;
    frame(monitor);

    // The frame ends with one device synchronisation; what the runtime allocates inside it is
    // the runtime's own and not the monitor's.
    const size_t runtime = LmTest::allocationsDuring([] { cudaDeviceSynchronize(); });
    EXPECT_EQ(LmTest::allocationsDuring([&] { frame(monitor); }), runtime) << "runtime " << runtime;
    EXPECT_EQ(LmTest::allocationsDuring([&] { frame(monitor); }), runtime) << "runtime " << runtime;

    // Control: reaching a new occurrence index creates its records.
    const size_t growing = LmTest::allocationsDuring(
        [&]
        {
            monitor.startFrame();
            for (int i = 0; i < 2; ++i)
            {
                monitor.startEvent(CUDAPerfMon::frame);
                monitor.stopEvent(CUDAPerfMon::frame);
            }
            monitor.stopFrame();
        });
    EXPECT_GT(growing, runtime);
}

} // namespace
