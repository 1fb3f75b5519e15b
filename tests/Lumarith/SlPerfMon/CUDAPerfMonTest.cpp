#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>
#include <tests/Lumarith/SlPerfMon/LmEventNames.h>
#include <tests/Lumarith/SlPerfMon/LmTestMonitor.h>
#include <tests/support/LmOutputCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using LmTest::cEventNames;
using LmTest::LmEventName;
using LmTest::LmTestMonitor;
using SlPerfMon::CUDAPerfMon;

std::vector<std::string> lines(const std::string& pText)
{
    std::vector<std::string> result;
    std::istringstream stream(pText);
    for (std::string line; std::getline(stream, line);)
    {
        result.push_back(line);
    }
    return result;
}

class CUDAPerfMonTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        LmCudaHost::keepEventsPendingUntilSynchronized(false);
        LmCudaHost::clearFailedCalls();
        LmCudaHost::restoreDefaultDevices();
        cudaGetLastError();
    }

    // Runs pEvent pTimes in one frame of _monitor.
    void frameWith(CUDAPerfMon::ApplicationEvent pEvent, int pTimes)
    {
        _monitor.startFrame();
        for (int i = 0; i < pTimes; ++i)
        {
            _monitor.startEvent(pEvent);
            _monitor.stopEvent(pEvent);
        }
        _monitor.stopFrame();
    }

    std::string displayFrame()
    {
        LmTest::LmOutputCapture capture;
        _monitor.displayFrame();
        capture.stop();
        return capture.out();
    }

    LmTestMonitor _monitor;
};

TEST_F(CUDAPerfMonTest, SeventyFiveEventsWithTheirNumbersAndNames)
{
    ASSERT_EQ(static_cast<unsigned int>(CUDAPerfMon::NumApplicationEvents), 75u);
    ASSERT_EQ(sizeof(cEventNames) / sizeof(cEventNames[0]), 75u);
    for (const LmEventName& entry : cEventNames)
    {
        EXPECT_EQ(static_cast<unsigned int>(entry.event), entry.number) << entry.name;
        EXPECT_STREQ(LmTestMonitor::eventName(entry.number), entry.name);
    }
    EXPECT_STREQ(LmTestMonitor::eventName(CUDAPerfMon::NumApplicationEvents), "");
}

TEST_F(CUDAPerfMonTest, DisplayFramePrintsOneLineForEachEventThatRanInEventOrder)
{
    _monitor.startFrame();
    _monitor.startEvent(CUDAPerfMon::vsrender_post_frame_unmapbuffers);
    _monitor.stopEvent(CUDAPerfMon::vsrender_post_frame_unmapbuffers);
    for (int i = 0; i < 3; ++i)
    {
        _monitor.startEvent(CUDAPerfMon::sl_rendering);
        _monitor.stopEvent(CUDAPerfMon::sl_rendering);
    }
    _monitor.stopFrame();

    const std::vector<std::string> printed = lines(displayFrame());
    ASSERT_EQ(printed.size(), 3u);
    const std::string number = "[-0-9.e+]+ ";
    EXPECT_THAT(printed[0], ::testing::MatchesRegex("Event cpmApplicationDefaultFrameEvent : " + number));
    EXPECT_THAT(printed[1], ::testing::MatchesRegex("Event sl_rendering : " + number + number + number));
    EXPECT_THAT(printed[2], ::testing::MatchesRegex("Event vsrender_post_frame_unmapbuffers : " + number));
}

// On a device still busy with the frame's work, the records of the frame are pending until the host waits for
// the device; stopFrame does, so every record of the frame is complete and its time ready when it returns.
TEST_F(CUDAPerfMonTest, StopFrameWaitsForTheDeviceSoEveryRecordOfTheFrameIsComplete)
{
    const auto event = CUDAPerfMon::sl_rendering;
    // A first frame makes the records, whose creation synchronises; the next frame only records.
    frameWith(event, 3);
    LmCudaHost::keepEventsPendingUntilSynchronized(true);
    _monitor.startFrame();
    for (int i = 0; i < 3; ++i)
    {
        _monitor.startEvent(event);
        _monitor.stopEvent(event);
    }
    EXPECT_EQ(cudaEventQuery(_monitor.deviceRecord(event, 2).stop), cudaErrorNotReady) << "before stopFrame";
    _monitor.stopFrame();

    for (const CUDAPerfMon::ApplicationEvent timed : {CUDAPerfMon::cpmApplicationDefaultFrameEvent, event})
    {
        ASSERT_EQ(_monitor.deviceRecordCount(timed), timed == event ? 3u : 1u);
        for (size_t occurrence = 0; occurrence < _monitor.deviceRecordCount(timed); ++occurrence)
        {
            SCOPED_TRACE(std::string(LmTestMonitor::eventName(timed)) + " #" + std::to_string(occurrence));
            const SlPerfMon::LmDevicePerformanceTimer::Event& record =
                _monitor.deviceRecord(timed, occurrence);
            EXPECT_EQ(cudaEventQuery(record.start), cudaSuccess);
            EXPECT_EQ(cudaEventQuery(record.stop), cudaSuccess);
            float milliseconds = -1.0f;
            EXPECT_EQ(cudaEventElapsedTime(&milliseconds, record.start, record.stop), cudaSuccess);
            EXPECT_GE(milliseconds, 0.0f);
        }
    }
}

TEST_F(CUDAPerfMonTest, EveryEventPrintsItsOwnName)
{
    _monitor.startFrame();
    for (const LmEventName& entry : cEventNames)
    {
        if (entry.number != 0)
        {
            _monitor.startEvent(entry.event);
            _monitor.stopEvent(entry.event);
        }
    }
    _monitor.stopFrame();
    const std::vector<std::string> printed = lines(displayFrame());
    ASSERT_EQ(printed.size(), 75u);
    for (const LmEventName& entry : cEventNames)
    {
        EXPECT_THAT(printed[entry.number], ::testing::StartsWith(std::string("Event ") + entry.name + " : "));
    }
}

TEST_F(CUDAPerfMonTest, GpuDurationsArePrintedAsAStreamFormatsThem)
{
    frameWith(CUDAPerfMon::frame, 2);
    const float duration = _monitor.setDeviceDurations(CUDAPerfMon::frame, 3);
    std::ostringstream expected;
    expected << "Event frame : " << duration << " " << duration << " \n";
    EXPECT_THAT(displayFrame(), ::testing::HasSubstr(expected.str()));
}

TEST_F(CUDAPerfMonTest, EventsOutsideAFrameChangeNothing)
{
    const auto event = CUDAPerfMon::gpucache_clear;
    _monitor.startEvent(event, true);
    _monitor.stopEvent(event);
    _monitor.setEventNumElems(event, 9);
    EXPECT_EQ(_monitor.counter(event), -1);
    EXPECT_EQ(_monitor.deviceRecordCount(event), 0u);
    EXPECT_EQ(_monitor.hostRecordCount(event), 0u);
    EXPECT_EQ(displayFrame(), "") << "nothing ran before the first frame";

    frameWith(event, 1);
    _monitor.startEvent(event);
    _monitor.stopEvent(event);
    EXPECT_EQ(_monitor.counter(event), 0);
    EXPECT_EQ(_monitor.hostRecordCount(event), 1u);
    EXPECT_FALSE(_monitor.frameStarted());
}

TEST_F(CUDAPerfMonTest, FrameEventHasOneOccurrenceAndCountersStartOver)
{
    const auto event = CUDAPerfMon::producer_nodes;
    frameWith(event, 3);
    EXPECT_EQ(_monitor.counter(CUDAPerfMon::cpmApplicationDefaultFrameEvent), 0);
    EXPECT_EQ(_monitor.counter(event), 2);
    EXPECT_EQ(_monitor.counter(CUDAPerfMon::producer_bricks), -1);

    frameWith(CUDAPerfMon::producer_bricks, 1);
    EXPECT_EQ(_monitor.counter(event), -1);
    EXPECT_EQ(_monitor.counter(CUDAPerfMon::producer_bricks), 0);
    // Records stay for reuse by later frames.
    EXPECT_EQ(_monitor.hostRecordCount(event), 3u);
}

TEST_F(CUDAPerfMonTest, DeviceTimingStopsAtThirtyTwoOccurrencesWhileTheHostTimesEveryOne)
{
    const auto event = CUDAPerfMon::gpucache_bricks_loadBricks;
    frameWith(event, 40);
    EXPECT_EQ(_monitor.counter(event), 39);
    EXPECT_EQ(_monitor.hostRecordCount(event), 40u);
    EXPECT_EQ(_monitor.deviceRecordCount(event), 32u);

    // Only the first 32 occurrences were recorded on the device: their stops follow their starts.
    const SlPerfMon::LmDevicePerformanceTimer timer;
    for (size_t k = 0; k < 32; ++k)
    {
        EXPECT_GE(timer.getEventDuration(_monitor.deviceRecord(event, k)), 0.0f);
    }
    const std::vector<std::string> printed = lines(displayFrame());
    ASSERT_EQ(printed.size(), 2u);
    std::istringstream durations(printed[1].substr(printed[1].find(" : ") + 3));
    std::vector<float> values;
    for (float value; durations >> value;)
    {
        values.push_back(value);
    }
    EXPECT_EQ(values.size(), 32u);
}

TEST_F(CUDAPerfMonTest, ElementCountsBelongToTheLatestOccurrence)
{
    const auto event = CUDAPerfMon::dataProduction_handleRequests;
    _monitor.startFrame();
    _monitor.startEvent(event);
    _monitor.setEventNumElems(event, 7);
    _monitor.setEventNumElems(event, 4);
    _monitor.stopEvent(event);
    _monitor.startEvent(event);
    _monitor.stopEvent(event);
    _monitor.stopFrame();
    EXPECT_EQ(_monitor.numElems(event, 0), 4u) << "the second value wins";
    EXPECT_EQ(_monitor.numElems(event, 1), 0u) << "a new occurrence starts without a count";
    // After the frame the latest occurrence can still be given its count.
    _monitor.setEventNumElems(event, 12);
    EXPECT_EQ(_monitor.numElems(event, 1), 12u);

    _monitor.startFrame();
    _monitor.setEventNumElems(event, 5); // not started in this frame: nothing to set
    _monitor.startEvent(event);
    _monitor.stopEvent(event);
    _monitor.stopFrame();
    EXPECT_EQ(_monitor.numElems(event, 0), 0u) << "the reused record's count was reset";
    EXPECT_EQ(_monitor.numElems(event, 1), 12u);
}

TEST_F(CUDAPerfMonTest, RestartingAnOpenEventLeavesTheEarlierOccurrenceUnstopped)
{
    const auto event = CUDAPerfMon::cache_updateTimestamps;
    _monitor.startFrame();
    _monitor.startEvent(event);
    _monitor.startEvent(event);
    _monitor.stopEvent(event);
    _monitor.stopFrame();
    // createEvent read the counter twice in a row: the first record still holds that stop.
    const SlPerfMon::LmPerformanceTimer::Event& first = _monitor.hostRecord(event, 0);
    const SlPerfMon::LmPerformanceTimer::Event& second = _monitor.hostRecord(event, 1);
    EXPECT_LT(first.stop, first.start);
    EXPECT_LE(second.start, second.stop);
}

TEST_F(CUDAPerfMonTest, SteadyFrameCreatesNoCudaEvent)
{
    // Re-run in a fresh process: a fork of a process whose GL threads run would trip the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto frame = [this]
    {
        _monitor.startFrame();
        for (int i = 0; i < 3; ++i)
        {
            _monitor.startEvent(CUDAPerfMon::gpucache_nodes_subdivKernel);
            _monitor.stopEvent(CUDAPerfMon::gpucache_nodes_subdivKernel);
        }
        _monitor.startEvent(CUDAPerfMon::vsrender_initRays);
        _monitor.stopEvent(CUDAPerfMon::vsrender_initRays);
        _monitor.stopFrame();
    };
    frame();

    // Any cudaEventCreate now would fail and end the process; afterwards the failure is still due.
    LmCudaHost::failCall("cudaEventCreate", 1, cudaErrorMemoryAllocation);
    frame();
    frame();
    cudaEvent_t probe = nullptr;
    EXPECT_EQ(cudaEventCreate(&probe), cudaErrorMemoryAllocation) << "a steady frame created a CUDA event";

    // Control: a frame that reaches a new occurrence does create events.
    LmCudaHost::failCall("cudaEventCreate", 1, cudaErrorMemoryAllocation);
    EXPECT_EXIT(
        {
            _monitor.startFrame();
            _monitor.startEvent(CUDAPerfMon::vsrender_endRays);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("LmDevicePerformanceTimer::createEvent"));
}

TEST_F(CUDAPerfMonTest, InitKeepsTheClockRateOfTheFastestDevice)
{
    LmCudaHost::DeviceDescription slow;
    slow.name = "slow";
    slow.major = 3;
    slow.multiProcessorCount = 1;
    slow.clockRate = 700000;
    LmCudaHost::DeviceDescription fast = slow;
    fast.name = "fast";
    fast.multiProcessorCount = 8;
    fast.clockRate = 900000;
    LmCudaHost::setDevices({slow, fast});
    _monitor.init();
    EXPECT_EQ(_monitor.deviceClockRate(), 900000);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, 0);

    fast.clockRate = 1300000;
    LmCudaHost::setDevices({slow, fast});
    _monitor.init();
    EXPECT_EQ(_monitor.deviceClockRate(), 1300000) << "init chooses again";
}

TEST_F(CUDAPerfMonTest, SingletonAndItsExportedSwitch)
{
    CUDAPerfMon& monitor = CUDAPerfMon::get();
    EXPECT_EQ(&CUDAPerfMon::get(), &monitor);
    EXPECT_TRUE(CUDAPerfMon::_isActivated);

    // The switch is the application's: the monitor times frames whatever it says.
    CUDAPerfMon::_isActivated = false;
    frameWith(CUDAPerfMon::frame, 1);
    EXPECT_EQ(_monitor.counter(CUDAPerfMon::frame), 0);
    EXPECT_FALSE(CUDAPerfMon::_isActivated);
    CUDAPerfMon::_isActivated = true;
}

TEST_F(CUDAPerfMonTest, CacheStateArrayIsKeptNotOwned)
{
    EXPECT_EQ(_monitor.getCacheStateArray(), nullptr);
    EXPECT_EQ(_monitor.getKernelTimerArray(), nullptr);
    EXPECT_EQ(_monitor.getKernelTimerMask(), nullptr);
    // Never dereferenced, so any address will do.
    auto* array = reinterpret_cast<SlCore::LmLinearMemory<uchar4>*>(0x1000);
    _monitor.setCacheStateArray(array);
    EXPECT_EQ(_monitor.getCacheStateArray(), array);
    _monitor.setCacheStateArray(nullptr);
}

#ifdef NDEBUG
TEST_F(CUDAPerfMonTest, EventsOutOfRangeDoNothingWithoutAssertions)
{
    const auto outOfRange = static_cast<CUDAPerfMon::ApplicationEvent>(75);
    _monitor.startFrame();
    _monitor.startEvent(outOfRange, true);
    _monitor.setEventNumElems(outOfRange, 3);
    _monitor.stopEvent(outOfRange);
    _monitor.startEvent(static_cast<CUDAPerfMon::ApplicationEvent>(-1));
    _monitor.stopFrame();
    EXPECT_EQ(lines(displayFrame()).size(), 1u);
}
#else
using CUDAPerfMonDeathTest = CUDAPerfMonTest;

TEST_F(CUDAPerfMonDeathTest, CallerErrorsAreCaughtByAssertions)
{
    // Re-run in a fresh process: a fork of a process whose GL threads run would trip the leak check at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto outOfRange = static_cast<CUDAPerfMon::ApplicationEvent>(75);
    _monitor.startFrame();
    EXPECT_DEATH(_monitor.startEvent(outOfRange), "evtName < NumApplicationEvents");
    EXPECT_DEATH(_monitor.stopEvent(outOfRange), "evtName < NumApplicationEvents");
    EXPECT_DEATH(_monitor.setEventNumElems(outOfRange, 1), "evtName < NumApplicationEvents");
    EXPECT_DEATH(_monitor.startEvent(static_cast<CUDAPerfMon::ApplicationEvent>(-1)),
                 "evtName < NumApplicationEvents");
    _monitor.stopFrame();
    EXPECT_DEATH(_monitor.stopFrame(), "_frameStarted");
}
#endif

} // namespace
