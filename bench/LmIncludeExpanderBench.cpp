// Include expansion of a file of N directives of a one-line file, for growing N. The time per directive
// should not grow with N: the ratio of each size's time per directive to that of the smallest size is
// printed at the end (1 for an expansion in one pass, growing with N for one that rebuilds its text at
// every directive).

#include <Lumarith/SlUtils/LmIncludeExpander.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{

const int cCounts[] = {1000, 8000, 64000};

void expansion(benchmark::State& pState)
{
    const int count = static_cast<int>(pState.range(0));
    std::string main;
    for (int i = 0; i < count; ++i)
    {
        main += "#include \"leaf.glsl\"\n";
    }
    const std::string leaf = "vec4 leaf();\n";
    const SlUtils::LmIncludeExpander expander([](const std::string&) { return true; },
                                              [&](const std::string&) { return leaf; });
    for (auto _ : pState)
    {
        const std::string expanded = expander.expand(main, "s/main.glsl");
        benchmark::DoNotOptimize(expanded.data());
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * count);
}

// Prints the time per directive of every size against that of the smallest.
class RatioReporter : public LmBench::LmFigureReporter
{
private:
    void printFigures() override
    {
        const auto smallest = realTime("expansion/" + std::to_string(cCounts[0]), benchmark::kMicrosecond);
        if (!smallest || *smallest <= 0.0)
        {
            return;
        }
        const double base = *smallest / cCounts[0];
        for (int count : cCounts)
        {
            const auto time = realTime("expansion/" + std::to_string(count), benchmark::kMicrosecond);
            if (time)
            {
                const double perDirective = *time / count;
                std::printf("%6d directives: %.3f us per directive, %.2f x that of %d directives\n", count,
                            perDirective, perDirective / base, cCounts[0]);
            }
        }
    }
};

} // namespace

BENCHMARK(expansion)->Arg(cCounts[0])->Arg(cCounts[1])->Arg(cCounts[2])->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
