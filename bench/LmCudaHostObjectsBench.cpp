// Texture and surface object accesses of host kernels: tex2D (bilinear, normalised, clamped) and
// surf2Dread through the runtime stand-in's object registry, beside the same reads straight from a
// host copy of the texels, for one thread and for every hardware thread. Prints the time per access
// of the stand-in over that of the direct read.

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

constexpr int cSize = 64; // texels per side
constexpr int cAccessesPerIteration = 1024;

struct Objects
{
    Objects() : texels(size_t(cSize) * cSize)
    {
        for (size_t i = 0; i < texels.size(); ++i)
        {
            texels[i] = float(i % 97);
        }
        const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
        cudaMallocArray(&array, &desc, cSize, cSize, cudaArraySurfaceLoadStore);
        cudaMemcpy2DToArray(array, 0, 0, texels.data(), cSize * sizeof(float), cSize * sizeof(float), cSize,
                            cudaMemcpyHostToDevice);
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = array;
        cudaTextureDesc sampling{};
        sampling.addressMode[0] = cudaAddressModeClamp;
        sampling.addressMode[1] = cudaAddressModeClamp;
        sampling.filterMode = cudaFilterModeLinear;
        sampling.normalizedCoords = 1;
        cudaCreateTextureObject(&texture, &resource, &sampling, nullptr);
        cudaCreateSurfaceObject(&surface, &resource);
    }

    std::vector<float> texels;
    cudaArray_t array = nullptr;
    cudaTextureObject_t texture = 0;
    cudaSurfaceObject_t surface = 0;
};

const Objects& objects()
{
    static const Objects* shared = new Objects;
    return *shared;
}

float directTexel(const std::vector<float>& pTexels, int pX, int pY)
{
    return pTexels[size_t(std::clamp(pY, 0, cSize - 1) * cSize + std::clamp(pX, 0, cSize - 1))];
}

// The peer of tex2D: normalised coordinates, clamped bilinear filtering, from the host copy.
float directFetch(const std::vector<float>& pTexels, float pU, float pV)
{
    const float x = pU * float(cSize) - 0.5f;
    const float y = pV * float(cSize) - 0.5f;
    const float firstX = std::floor(x);
    const float firstY = std::floor(y);
    const float a = x - firstX;
    const float b = y - firstY;
    const int i = int(firstX);
    const int j = int(firstY);
    const float top =
        directTexel(pTexels, i, j) + a * (directTexel(pTexels, i + 1, j) - directTexel(pTexels, i, j));
    const float bottom = directTexel(pTexels, i, j + 1) +
                         a * (directTexel(pTexels, i + 1, j + 1) - directTexel(pTexels, i, j + 1));
    return top + b * (bottom - top);
}

float coordinate(int pAccess)
{
    return float(pAccess) / float(cAccessesPerIteration);
}

void BM_Tex2DObject(benchmark::State& pState)
{
    const cudaTextureObject_t texture = objects().texture;
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cAccessesPerIteration; ++i)
        {
            sum += tex2D<float>(texture, coordinate(i), 1.0f - coordinate(i));
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cAccessesPerIteration);
}

void BM_DirectTex2D(benchmark::State& pState)
{
    const std::vector<float>& texels = objects().texels;
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cAccessesPerIteration; ++i)
        {
            sum += directFetch(texels, coordinate(i), 1.0f - coordinate(i));
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cAccessesPerIteration);
}

void BM_Surf2DRead(benchmark::State& pState)
{
    const cudaSurfaceObject_t surface = objects().surface;
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cAccessesPerIteration; ++i)
        {
            sum += surf2Dread<float>(surface, (i % cSize) * int(sizeof(float)), i / cSize % cSize);
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cAccessesPerIteration);
}

void BM_DirectSurfaceRead(benchmark::State& pState)
{
    const std::vector<float>& texels = objects().texels;
    float sum = 0.0f;
    for (auto _ : pState)
    {
        for (int i = 0; i < cAccessesPerIteration; ++i)
        {
            sum += directTexel(texels, i % cSize, i / cSize % cSize);
        }
    }
    benchmark::DoNotOptimize(sum);
    pState.SetItemsProcessed(int64_t(pState.iterations()) * cAccessesPerIteration);
}

using LmBench::allThreads;

BENCHMARK(BM_Tex2DObject)->Threads(1)->Threads(allThreads())->UseRealTime();
BENCHMARK(BM_DirectTex2D)->Threads(1)->Threads(allThreads())->UseRealTime();
BENCHMARK(BM_Surf2DRead)->Threads(1)->Threads(allThreads())->UseRealTime();
BENCHMARK(BM_DirectSurfaceRead)->Threads(1)->Threads(allThreads())->UseRealTime();

// Prints, after the table, the time per access of the stand-in over that of the direct read.
class RatioReporter : public LmBench::LmFigureReporter
{
private:
    void printFigures() override
    {
        for (int threads : {1, allThreads()})
        {
            printRatio("BM_Tex2DObject", "BM_DirectTex2D", "tex2D", threads);
            printRatio("BM_Surf2DRead", "BM_DirectSurfaceRead", "surf2Dread", threads);
        }
    }

    void printRatio(const std::string& pStandIn, const std::string& pDirect, const char* pTitle, int pThreads)
    {
        const std::string suffix = "/real_time/threads:" + std::to_string(pThreads);
        const auto standIn = counter(pStandIn + suffix, "items_per_second");
        const auto direct = counter(pDirect + suffix, "items_per_second");
        if (!standIn || !direct || *standIn <= 0.0)
        {
            return;
        }
        std::printf("%s on %d thread(s): %.1f ns per access vs %.1f ns direct, %.1fx the direct time\n",
                    pTitle, pThreads, 1e9 / *standIn, 1e9 / *direct, *direct / *standIn);
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return LmBench::runBenchmarks(argc, argv, &reporter);
}
