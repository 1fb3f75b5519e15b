// Texture fetches of host kernels on all cores: tex1D through the runtime stand-in (its registry of
// bindings and arrays, locked for readers) beside the same linear interpolation read straight from a
// host table, for one thread and for every hardware thread.

#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr int cTexels = 256;
texture<float4, 1, cudaReadModeElementType> gTable(1, cudaFilterModeLinear, cudaAddressModeClamp);

struct Table
{
    Table() : texels(cTexels)
    {
        for (int i = 0; i < cTexels; ++i)
        {
            texels[size_t(i)] = make_float4(float(i), 0.5f * float(i), 1.0f, 1.0f);
        }
        const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
        cudaMallocArray(&array, &desc, cTexels);
        cudaMemcpyToArray(array, 0, 0, texels.data(), texels.size() * sizeof(float4), cudaMemcpyHostToDevice);
        cudaBindTextureToArray(gTable, array);
    }

    std::vector<float4> texels;
    cudaArray_t array = nullptr;
};

const Table& table()
{
    static const Table* shared = new Table;
    return *shared;
}

// The peer: normalised coordinate, clamped linear filtering, from the host copy.
float4 directFetch(const std::vector<float4>& pTexels, float pX)
{
    const float x = pX * float(cTexels) - 0.5f;
    const float first = std::floor(x);
    const float weight = x - first;
    const int a = std::clamp(int(first), 0, cTexels - 1);
    const int b = std::clamp(int(first) + 1, 0, cTexels - 1);
    const float4& p = pTexels[size_t(a)];
    const float4& q = pTexels[size_t(b)];
    return make_float4(p.x + weight * (q.x - p.x), p.y + weight * (q.y - p.y), p.z + weight * (q.z - p.z),
                       p.w + weight * (q.w - p.w));
}

constexpr int cFetchesPerIteration = 1024;

void BM_Tex1D(benchmark::State& pState)
{
    table();
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cFetchesPerIteration; ++i)
        {
            sum += tex1D(gTable, float(i) / float(cFetchesPerIteration)).x;
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cFetchesPerIteration);
}

void BM_DirectFetch(benchmark::State& pState)
{
    const std::vector<float4>& texels = table().texels;
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cFetchesPerIteration; ++i)
        {
            sum += directFetch(texels, float(i) / float(cFetchesPerIteration)).x;
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cFetchesPerIteration);
}

using LmBench::allThreads;

BENCHMARK(BM_Tex1D)->Threads(1)->Threads(allThreads())->UseRealTime();
BENCHMARK(BM_DirectFetch)->Threads(1)->Threads(allThreads())->UseRealTime();

// Prints, after the table, the time per fetch of the stand-in over that of the direct read.
class RatioReporter : public LmBench::LmFigureReporter
{
private:
    void printFigures() override
    {
        for (int threads : {1, allThreads()})
        {
            const std::string suffix = "/real_time/threads:" + std::to_string(threads);
            const auto standIn = realTime("BM_Tex1D" + suffix, benchmark::kNanosecond);
            const auto direct = realTime("BM_DirectFetch" + suffix, benchmark::kNanosecond);
            if (!standIn || !direct || *direct <= 0.0)
            {
                continue;
            }
            std::printf("tex1D vs direct read, %d thread(s): %.2fx the time per fetch (%.1f ns vs %.1f ns)\n",
                        threads, *standIn / *direct, *standIn / cFetchesPerIteration,
                        *direct / cFetchesPerIteration);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
