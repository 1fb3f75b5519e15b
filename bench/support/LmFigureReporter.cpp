/*
 * Stores the successful runs of a benchmark program by name while the console table is printed, so
 * that the program can compare them afterwards. runBenchmarks passes the reporter to the library,
 * which delivers results through ReportRuns and ends with Finalize; that calls printFigures, whose
 * lookups read the stored runs.
 */
#include <bench/support/LmFigureReporter.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace LmBench
{

LmFigureReporter::LmFigureReporter(OutputOptions pLayout)
    : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OutputOptions(pLayout | OO_Color) : pLayout)
{
}

void LmFigureReporter::ReportRuns(const std::vector<Run>& pRuns)
{
    for (const Run& run : pRuns)
    {
        // Aggregates of repetitions (mean, median) are left out: the last repetition stands.
        if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        {
            _runs.insert_or_assign(run.benchmark_name(), run);
        }
    }
    ConsoleReporter::ReportRuns(pRuns);
}

void LmFigureReporter::Finalize()
{
    ConsoleReporter::Finalize();
    printFigures();
}

std::optional<double> LmFigureReporter::realTime(const std::string& pName, benchmark::TimeUnit pUnit) const
{
    const auto found = _runs.find(pName);
    if (found == _runs.end())
    {
        return std::nullopt;
    }
    const Run& run = found->second;
    // Dividing by the run's own unit gives seconds, then multiplying converts to pUnit: 2 ms / 1e3
    // = 0.002 s, times 1e6 = 2000 us.
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
           benchmark::GetTimeUnitMultiplier(pUnit);
}

std::optional<double> LmFigureReporter::counter(const std::string& pName, const std::string& pCounter) const
{
    const auto found = _runs.find(pName);
    if (found == _runs.end())
    {
        return std::nullopt;
    }
    const auto value = found->second.counters.find(pCounter);
    if (value == found->second.counters.end())
    {
        return std::nullopt;
    }
    return double(value->second);
}

int runBenchmarks(int pArgc, char** pArgv, benchmark::BenchmarkReporter* pReporter)
{
    // Initialize removes the flags it knows from the arguments, so whatever is left is reported as
    // unrecognized and ends the program with status 1.
    benchmark::Initialize(&pArgc, pArgv);
    if (benchmark::ReportUnrecognizedArguments(pArgc, pArgv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(pReporter);
    benchmark::Shutdown();
    return 0;
}

int allThreads()
{
    // hardware_concurrency may return 0 when the count is unknown; that becomes 1.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace LmBench
