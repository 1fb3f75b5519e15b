#include <Lumarith/SlPerfMon/LmPerformanceTimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace
{

using SlPerfMon::LmPerformanceTimer;

float outerMilliseconds(std::chrono::steady_clock::time_point pFrom)
{
    return std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - pFrom).count();
}

TEST(LmPerformanceTimerTest, FreshRecordStartsNoLaterThanItStops)
{
    LmPerformanceTimer timer;
    const LmPerformanceTimer::Event event = timer.createEvent();
    EXPECT_LE(event.start, event.stop);
    EXPECT_GE(timer.getEventDuration(event), 0.0f);
    EXPECT_LT(timer.getEventDuration(event), 10.0f);
}

TEST(LmPerformanceTimerTest, SleepIsMeasuredInMilliseconds)
{
    LmPerformanceTimer timer;
    LmPerformanceTimer::Event event = timer.createEvent();
    const auto outerStart = std::chrono::steady_clock::now();
    timer.startEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.stopEvent(event);
    const float outer = outerMilliseconds(outerStart);

    const float duration = timer.getEventDuration(event);
    EXPECT_GE(duration, 49.9f);
    EXPECT_LE(duration, outer + 0.01f);
    // The counter ticks in nanoseconds.
    EXPECT_NEAR(static_cast<double>(event.stop - event.start), duration * 1e6, 1e3);
}

TEST(LmPerformanceTimerTest, RecordsFilledByHandGiveTheirDifferenceInMilliseconds)
{
    struct Case
    {
        std::int64_t start;
        std::int64_t stop;
        float milliseconds;
    };
    // Counter values near 10^18 keep their 3 ms difference only when the difference is taken
    // before converting to float.
    const Case cases[] = {{0, 0, 0.0f},
                          {0, 1000000, 1.0f},
                          {1000000000000000000, 1000000000003000000, 3.0f},
                          {5000000, 2000000, -3.0f},
                          {-7000000, 500000, 7.5f},
                          {0, 60000000000, 60000.0f}};
    LmPerformanceTimer timer;
    for (const Case& c : cases)
    {
        const LmPerformanceTimer::Event event{c.start, c.stop};
        EXPECT_FLOAT_EQ(timer.getEventDuration(event), c.milliseconds) << c.start << " to " << c.stop;
    }
}

TEST(LmPerformanceTimerTest, StartToStartTimeIsSignedByTheOrderOfTheStarts)
{
    LmPerformanceTimer timer;
    LmPerformanceTimer::Event first = timer.createEvent();
    LmPerformanceTimer::Event second = timer.createEvent();
    timer.startEvent(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.startEvent(second);

    const float forward = timer.getStartToStartTime(first, second);
    EXPECT_GE(forward, 4.9f);
    EXPECT_FLOAT_EQ(timer.getStartToStartTime(second, first), -forward);

    // Only the starts count, not the stops.
    const LmPerformanceTimer::Event early{2000000, 900000000};
    const LmPerformanceTimer::Event late{6000000, 7000000};
    EXPECT_FLOAT_EQ(timer.getStartToStartTime(early, late), 4.0f);
    EXPECT_FLOAT_EQ(timer.getStartToStartTime(late, early), -4.0f);
}

TEST(LmPerformanceTimerTest, MeasuringAgainOverwritesTheRecord)
{
    LmPerformanceTimer timer;
    LmPerformanceTimer::Event event = timer.createEvent();
    timer.startEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.stopEvent(event);
    ASSERT_GE(timer.getEventDuration(event), 19.9f);

    timer.startEvent(event);
    timer.stopEvent(event);
    EXPECT_LT(timer.getEventDuration(event), 19.9f);
    EXPECT_GE(timer.getEventDuration(event), 0.0f);
}

} // namespace
