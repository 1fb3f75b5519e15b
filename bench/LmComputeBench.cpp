// Compaction and radix sort of the CUDPP stand-in against std::copy_if and std::stable_sort on
// the same data, in the same run. Prints the speed-up of the stand-in for each size at the end.

#include <cuda_runtime.h>
#include <cudpp.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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

void BM_CudppRadixSort(benchmark::State& pState)
{
    const size_t size = size_t(pState.range(0));
    const Data& input = data(size);
    Plans plans(cSort, size);
    unsigned int* keys = deviceArray(size);
    unsigned int* values = deviceArray(size);
    for (auto _ : pState)
    {
        // Both sorts start each round from the unsorted data, copying it in.
        std::memcpy(keys, input.keys.data(), size * sizeof(unsigned int));
        std::memcpy(values, input.values.data(), size * sizeof(unsigned int));
        if (cudppRadixSort(plans.plan, keys, values, size) != CUDPP_SUCCESS)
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

void sizes(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CudppRadixSort)->Apply(sizes);
BENCHMARK(BM_StdStableSort)->Apply(sizes);
BENCHMARK(BM_CudppCompact)->Apply(sizes);
BENCHMARK(BM_StdCopyIf)->Apply(sizes);

// Keeps the time of every run to print, after the table, how the stand-in compares.
class RatioReporter : public LmBench::LmFigureReporter
{
private:
    void printFigures() override
    {
        printRatios("BM_CudppRadixSort", "BM_StdStableSort", "radix sort (key-value) vs std::stable_sort");
        printRatios("BM_CudppCompact", "BM_StdCopyIf", "compaction vs std::copy_if");
    }

    void printRatios(const std::string& pStandIn, const std::string& pBaseline, const char* pTitle)
    {
        for (int exponent : {16, 20, 24})
        {
            const std::string size = "/" + std::to_string(1 << exponent) + "/real_time";
            const auto standIn = realTime(pStandIn + size, benchmark::kMillisecond);
            const auto baseline = realTime(pBaseline + size, benchmark::kMillisecond);
            if (!standIn || !baseline || *standIn <= 0.0)
            {
                continue;
            }
            std::printf("%s at 2^%d: %.3f ms vs %.3f ms, speed-up %.2fx\n", pTitle, exponent, *standIn,
                        *baseline, *baseline / *standIn);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
