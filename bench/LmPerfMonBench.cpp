// Cost of the performance monitor beside two bare reads of the host counter, which every host
// timing needs anyway, in the same run: one startEvent/stopEvent pair inside a started frame, a
// whole steady frame of 75 events, and one saveFrameStats. Prints the ratios and goals at the end.

#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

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
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so that saved figures stay plain text.
    RatioReporter() : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& pRuns) override
    {
        for (const Run& run : pRuns)
        {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            {
                // In nanoseconds whatever unit the table shows.
                _times[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            }
        }
        ConsoleReporter::ReportRuns(pRuns);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double reads = time("BM_TwoHostCounterReads");
        const double pair = time("BM_EventPair") - time("BM_EventPairTimingOverhead");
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

private:
    double time(const std::string& pName) const
    {
        auto found = _times.find(pName);
        return found == _times.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> _times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
