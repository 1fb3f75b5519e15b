// Compaction and radix sort of the CUDPP stand-in against std::copy_if and std::stable_sort on
// the same data, in the same run. Prints the speed-up of the stand-in for each size at the end, and
// how it stands against its goals: the key-value sort of 2^24 pairs at least 5 times as fast as
// std::stable_sort, compaction at least as fast as std::copy_if at every size.

#include <cuda_runtime.h>
#include <cudpp.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

const CUDPPConfiguration cCompact = {CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT,
                                     CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};
const CUDPPConfiguration cSort = {CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT,
                                  CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};

// Full-range random keys, values that number the elements, and about half of the flags set.
struct Data
{
    explicit Data(size_t pSize) : keys(pSize), values(pSize), flags(pSize)
    {
        std::mt19937 random{unsigned(pSize)};
        for (size_t i = 0; i < pSize; ++i)
        {
            keys[i] = random();
            values[i] = unsigned(i);
            flags[i] = random() & 1u;
        }
    }

    std::vector<unsigned int> keys;
    std::vector<unsigned int> values;
    std::vector<unsigned int> flags;
};

const Data& data(size_t pSize)
{
    static std::map<size_t, Data> cache;
    auto found = cache.find(pSize);
    if (found == cache.end())
    {
        found = cache.emplace(pSize, Data(pSize)).first;
    }
    return found->second;
}

unsigned int* deviceArray(size_t pCount)
{
    void* pointer = nullptr;
    if (cudaMalloc(&pointer, pCount * sizeof(unsigned int)) != cudaSuccess)
    {
        return nullptr;
    }
    return static_cast<unsigned int*>(pointer);
}

// Library and plans for one benchmark, released at its end.
struct Plans
{
    Plans(const CUDPPConfiguration& pConfiguration, size_t pSize)
    {
        cudppCreate(&library);
        cudppPlan(library, &plan, pConfiguration, pSize, 1, 0);
    }
    ~Plans()
    {
        cudppDestroyPlan(plan);
        cudppDestroy(library);
    }
    CUDPPHandle library = 0;
    CUDPPHandle plan = 0;
};

// Sorts with one plan, as applications keep theirs from frame to frame; pFirstSort measures instead a
// new plan's first sort, which also takes the plan's scratch memory.
void sortRounds(benchmark::State& pState, bool pKeysOnly, bool pFirstSort)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    CUDPPConfiguration configuration = cSort;
    configuration.options |= pKeysOnly ? CUDPP_OPTION_KEYS_ONLY : CUDPP_OPTION_KEY_VALUE_PAIRS;
    std::unique_ptr<Plans> plans = std::make_unique<Plans>(configuration, size);
    unsigned int* keys = deviceArray(size);
    unsigned int* values = pKeysOnly ? nullptr : deviceArray(size);
    auto sort = [&]
    {
        // Every round starts from the unsorted data, copying it in, as the standard library's does.
        std::memcpy(keys, input.keys.data(), size * sizeof(unsigned int));
        if (values != nullptr)
        {
            std::memcpy(values, input.values.data(), size * sizeof(unsigned int));
        }
        return cudppRadixSort(plans->plan, keys, values, size) == CUDPP_SUCCESS;
    };
    if (!pFirstSort && !sort())
    {
        pState.SkipWithError("cudppRadixSort failed");
    }
    for (auto _ : pState)
    {
        if (pFirstSort)
        {
            plans = std::make_unique<Plans>(configuration, size);
        }
        if (!sort())
        {
            pState.SkipWithError("cudppRadixSort failed");
            break;
        }
        benchmark::DoNotOptimize(keys[size / 2]);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * int64_t(size));
    cudaFree(keys);
    cudaFree(values);
}

void BM_CudppRadixSort(benchmark::State& pState)
{
    sortRounds(pState, false, false);
}

void BM_CudppRadixSortFirstOfPlan(benchmark::State& pState)
{
    sortRounds(pState, false, true);
}

void BM_CudppRadixSortKeys(benchmark::State& pState)
{
    sortRounds(pState, true, false);
}

void BM_StdStableSort(benchmark::State& pState)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    std::vector<std::pair<unsigned int, unsigned int>> source(size);
    for (size_t i = 0; i < size; ++i)
    {
        source[i] = {input.keys[i], input.values[i]};
    }
    std::vector<std::pair<unsigned int, unsigned int>> pairs(size);
    for (auto _ : pState)
    {
        std::copy(source.begin(), source.end(), pairs.begin());
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& pA, const auto& pB) { return pA.first < pB.first; });
        benchmark::DoNotOptimize(pairs[size / 2]);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * int64_t(size));
}

void BM_StdStableSortKeys(benchmark::State& pState)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    std::vector<unsigned int> keys(size);
    for (auto _ : pState)
    {
        std::copy(input.keys.begin(), input.keys.end(), keys.begin());
        std::stable_sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys[size / 2]);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * int64_t(size));
}

void BM_CudppCompact(benchmark::State& pState)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    Plans plans(cCompact, size);
    unsigned int* in = deviceArray(size);
    unsigned int* flags = deviceArray(size);
    unsigned int* out = deviceArray(size);
    size_t* count = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&count), sizeof(size_t));
    std::memcpy(in, input.keys.data(), size * sizeof(unsigned int));
    std::memcpy(flags, input.flags.data(), size * sizeof(unsigned int));
    for (auto _ : pState)
    {
        if (cudppCompact(plans.plan, out, count, in, flags, size) != CUDPP_SUCCESS)
        {
            pState.SkipWithError("cudppCompact failed");
            break;
        }
        benchmark::DoNotOptimize(*count);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * int64_t(size));
    cudaFree(in);
    cudaFree(flags);
    cudaFree(out);
    cudaFree(count);
}

void BM_StdCopyIf(benchmark::State& pState)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    const unsigned int* in = input.keys.data();
    const unsigned int* flags = input.flags.data();
    std::vector<unsigned int> out(size);
    for (auto _ : pState)
    {
        // The flag of an element sits at the element's own offset in the flag array.
        unsigned int* end =
            std::copy_if(in, in + size, out.data(),
                         [in, flags](const unsigned int& pValue) { return flags[&pValue - in] != 0; });
        benchmark::DoNotOptimize(end);
    }
    pState.SetItemsProcessed(int64_t(pState.iterations()) * int64_t(size));
}

// The sizes measured, as powers of two.
const int cExponents[] = {16, 20, 24};

void sizes(benchmark::internal::Benchmark* pBenchmark)
{
    for (int exponent : cExponents)
    {
        pBenchmark->Arg(1 << exponent);
    }
    pBenchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CudppRadixSort)->Apply(sizes);
BENCHMARK(BM_CudppRadixSortFirstOfPlan)->Apply(sizes);
BENCHMARK(BM_StdStableSort)->Apply(sizes);
BENCHMARK(BM_CudppRadixSortKeys)->Apply(sizes);
BENCHMARK(BM_StdStableSortKeys)->Apply(sizes);
BENCHMARK(BM_CudppCompact)->Apply(sizes);
BENCHMARK(BM_StdCopyIf)->Apply(sizes);

// Keeps the time of every run to print, after the table, how the stand-in compares.
class RatioReporter : public LmBench::LmFigureReporter
{
private:
    void printFigures() override
    {
        const auto sort = printRatios("BM_CudppRadixSort", "BM_StdStableSort",
                                      "radix sort (key-value) vs std::stable_sort");
        printRatios("BM_CudppRadixSortFirstOfPlan", "BM_StdStableSort",
                    "radix sort (key-value), first of a new plan, vs std::stable_sort");
        printRatios("BM_CudppRadixSortKeys", "BM_StdStableSortKeys",
                    "radix sort (keys only) vs std::stable_sort");
        const auto compaction = printRatios("BM_CudppCompact", "BM_StdCopyIf", "compaction vs std::copy_if");
        if (sort.count(24) != 0)
        {
            std::printf(
                "goal: radix sort (key-value) of 2^24 pairs at least 5x std::stable_sort: %.2fx, %s\n",
                sort.at(24), sort.at(24) >= 5.0 ? "met" : "NOT met");
        }
        if (compaction.size() == std::size(cExponents))
        {
            const double slowest =
                std::min_element(compaction.begin(), compaction.end(),
                                 [](const auto& pA, const auto& pB) { return pA.second < pB.second; })
                    ->second;
            std::printf(
                "goal: compaction at least as fast as std::copy_if at every size: slowest %.2fx, %s\n",
                slowest, slowest >= 1.0 ? "met" : "NOT met");
        }
    }

    // Prints the speed-up of pStandIn over pBaseline at each size both ran; returns it by size exponent.
    std::map<int, double> printRatios(const std::string& pStandIn, const std::string& pBaseline,
                                      const char* pTitle)
    {
        std::map<int, double> speedUps;
        for (int exponent : cExponents)
        {
            const std::string size = "/" + std::to_string(1 << exponent) + "/real_time";
            const auto standIn = realTime(pStandIn + size, benchmark::kMillisecond);
            const auto baseline = realTime(pBaseline + size, benchmark::kMillisecond);
            if (!standIn || !baseline || *standIn <= 0.0)
            {
                continue;
            }
            speedUps[exponent] = *baseline / *standIn;
            std::printf("%s at 2^%d: %.3f ms vs %.3f ms, speed-up %.2fx\n", pTitle, exponent, *standIn,
                        *baseline, speedUps[exponent]);
        }
        return speedUps;
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
