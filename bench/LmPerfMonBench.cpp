// Cost of the performance monitor beside two bare reads of the host counter, which every host
// timing needs anyway, in the same run: one startEvent/stopEvent pair inside a started frame, a
// whole steady frame of 75 events, and one saveFrameStats. Prints the ratios and goals at the end.

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>

namespace
{

using SlPerfMon::CUDAPerfMon;

constexpr int cTimedEvents = CUDAPerfMon::NumApplicationEvents - 1; // every event but the frame's own

CUDAPerfMon::ApplicationEvent event(int pIndex)
{
    return static_cast<CUDAPerfMon::ApplicationEvent>(pIndex);
}

// A monitor whose records for one occurrence of every event exist, as after a warm-up frame.
CUDAPerfMon& warmMonitor()
{
    CUDAPerfMon& monitor = CUDAPerfMon::get();
    static bool warm = false;
    if (!warm)
    {
        monitor.init();
        monitor.startFrame();
        for (int index = 1; index <= cTimedEvents; ++index)
        {
            monitor.startEvent(event(index));
            monitor.stopEvent(event(index));
        }
        monitor.stopFrame();
        warm = true;
    }
    return monitor;
}

void BM_TwoHostCounterReads(benchmark::State& pState)
{
    timespec first;
    timespec second;
    for (auto _ : pState)
    {
        clock_gettime(CLOCK_MONOTONIC, &first);
        clock_gettime(CLOCK_MONOTONIC, &second);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
}

// One iteration is one pair. Each event runs once per frame, so after every 74 pairs the frame is
// closed and opened again outside the measured time.
void BM_EventPair(benchmark::State& pState)
{
    CUDAPerfMon& monitor = warmMonitor();
    monitor.startFrame();
    int index = 1;
    for (auto _ : pState)
    {
        const auto start = std::chrono::steady_clock::now();
        monitor.startEvent(event(index));
        monitor.stopEvent(event(index));
        const auto stop = std::chrono::steady_clock::now();
        pState.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        if (++index > cTimedEvents)
        {
            monitor.stopFrame();
            monitor.startFrame();
            index = 1;
        }
    }
    monitor.stopFrame();
}

// The same clock reads that frame each measured pair above, measured alone, to subtract.
void BM_EventPairTimingOverhead(benchmark::State& pState)
{
    for (auto _ : pState)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto stop = std::chrono::steady_clock::now();
        pState.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

void BM_SteadyFrame(benchmark::State& pState)
{
    CUDAPerfMon& monitor = warmMonitor();
    for (auto _ : pState)
    {
        monitor.startFrame();
        for (int index = 1; index <= cTimedEvents; ++index)
        {
            monitor.startEvent(event(index));
            monitor.stopEvent(event(index));
        }
        monitor.stopFrame();
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * CUDAPerfMon::NumApplicationEvents);
}

void BM_SaveFrameStats(benchmark::State& pState)
{
    CUDAPerfMon& monitor = warmMonitor();
    monitor.startFrame();
    for (int index = 1; index <= cTimedEvents; ++index)
    {
        monitor.startEvent(event(index));
        monitor.stopEvent(event(index));
    }
    monitor.stopFrame();

    // The file goes to the current directory: a fresh one, removed afterwards.
    char directory[] = "/tmp/LmPerfMonBench.XXXXXX";
    char previous[4096];
    if (mkdtemp(directory) == nullptr || getcwd(previous, sizeof(previous)) == nullptr ||
        chdir(directory) != 0)
    {
        pState.SkipWithError("no temporary directory");
        return;
    }
    for (auto _ : pState)
    {
        monitor.saveFrameStats(0, 0, 0, 0);
    }
    unlink("perfMonStats.csv");
    if (chdir(previous) != 0)
    {
        std::perror(previous);
    }
    rmdir(directory);
}

BENCHMARK(BM_TwoHostCounterReads);
BENCHMARK(BM_EventPair)->UseManualTime();
BENCHMARK(BM_EventPairTimingOverhead)->UseManualTime();
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveFrameStats)->Unit(benchmark::kMicrosecond);

// Keeps the time of every run to print, after the table, the ratios and the goals.
class RatioReporter : public LmBench::LmFigureReporter
{
public:
    // One counter column would split the table in three; the counter stays beside its run.
    RatioReporter() : LmBench::LmFigureReporter(OO_None) {}

private:
    void printFigures() override
    {
        const double reads = time("BM_TwoHostCounterReads");
        const double pair = time("BM_EventPair/manual_time") - time("BM_EventPairTimingOverhead/manual_time");
        const double frame = time("BM_SteadyFrame");
        const double save = time("BM_SaveFrameStats");
        if (reads > 0.0 && pair > 0.0)
        {
            std::printf("event pair: %.1f ns, %.2fx two host counter reads (%.1f ns); goal < 250 ns: %s\n",
                        pair, pair / reads, reads, pair < 250.0 ? "met" : "missed");
        }
        if (reads > 0.0 && frame > 0.0)
        {
            const double perEvent = frame / CUDAPerfMon::NumApplicationEvents;
            std::printf(
                "steady frame of 75 events: %.2f us, %.1f ns per event, %.2fx two host counter reads\n",
                frame / 1e3, perEvent, perEvent / reads);
        }
        if (save > 0.0)
        {
            std::printf("saveFrameStats: %.1f us; goal < 100 us: %s\n", save / 1e3,
                        save < 1e5 ? "met" : "missed");
        }
    }

    // In nanoseconds whatever unit the table shows; 0 for a run that did not take place.
    double time(const std::string& pName) const
    {
        return realTime(pName, benchmark::kNanosecond).value_or(0.0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
