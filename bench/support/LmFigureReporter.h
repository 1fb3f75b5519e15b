#pragma once
// The console table of a benchmark program, which keeps every finished run so that the program can
// print, after the table, figures that compare runs (ratios, goals).

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace LmBench
{

class LmFigureReporter : public benchmark::ConsoleReporter
{
public:
    // pLayout: OO_Tabular for counters in columns, OO_None for counters beside each run. Colours only on a
    // terminal, so that saved figures stay plain text.
    explicit LmFigureReporter(OutputOptions pLayout = OO_Tabular);

    void ReportRuns(const std::vector<Run>& pRuns) override;
    // Prints the table's end, then the program's own lines.
    void Finalize() final;

protected:
    // The lines printed after the table.
    virtual void printFigures() = 0;

    // Real time per iteration of the run named pName as the table names it ("BM_Sort/1024/real_time"),
    // in pUnit; none when that run did not take place or failed.
    std::optional<double> realTime(const std::string& pName, benchmark::TimeUnit pUnit) const;
    // Value of one counter of that run ("items_per_second"); none when the run or the counter is missing.
    std::optional<double> counter(const std::string& pName, const std::string& pCounter) const;

private:
    std::map<std::string, Run> _runs;
};

// Parses the command line, runs the selected benchmarks with pReporter (the library's own reporter,
// chosen by the command line, when null) and returns the exit status of main.
int runBenchmarks(int pArgc, char** pArgv, benchmark::BenchmarkReporter* pReporter);

// Every hardware thread, at least one.
int allThreads();

} // namespace LmBench
