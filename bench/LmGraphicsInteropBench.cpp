// Mapping and unmapping shared OpenGL objects through the CUDA stand-in against the direct GL
// copies that move the same data (read the object into client memory, write it back), in the
// same iterations: a 1920 x 1080 RGBA8 texture and an 8 MiB buffer, both registered read-write.
// Prints how many times the direct copies' time a mapping takes.

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <bench/support/LmFigureReporter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

// The texture takes 1920 * 1080 * 4 = 8,294,400 bytes and the buffer 8 << 20 = 8,388,608, so the
// two benchmarks move nearly the same amount.
const int cWidth = 1920;
const int cHeight = 1080;
const GLsizeiptr cBufferBytes = 8 << 20;

// Marks the benchmark as skipped with the context's failure text when there is no OpenGL. The
// caller must return at once on false, since the GL calls that follow need a context.
bool requireContext(benchmark::State& pState)
{
    const LmTest::LmGLContext& context = LmTest::LmGLContext::get();
    if (!context.isAvailable())
    {
        pState.SkipWithError(("no OpenGL context: " + context.failure()).c_str());
        return false;
    }
    return true;
}

GLuint makeTexture()
{
    // The cast widens the first factor, so the whole product is computed in size_t. The texels get
    // a byte pattern that repeats every 256 bytes: i = 37 gives 259, stored as 3.
    std::vector<unsigned char> texels(size_t(cWidth) * cHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i)
    {
        texels[i] = (unsigned char)(i * 7);
    }
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    // Storage must exist before the upload below. It has one level, the only one that the copies
    // read and write.
    glTextureStorage2D(texture, 1, GL_RGBA8, cWidth, cHeight);
    glTextureSubImage2D(texture, 0, 0, 0, cWidth, cHeight, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texture;
}

GLuint makeBuffer()
{
    std::vector<unsigned char> bytes(static_cast<size_t>(cBufferBytes));
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = (unsigned char)(i * 13);
    }
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, cBufferBytes, bytes.data(), GL_DYNAMIC_DRAW);
    return buffer;
}

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point pStart, Clock::time_point pEnd)
{
    return std::chrono::duration<double, std::milli>(pEnd - pStart).count();
}

// Takes its samples by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: of 4 samples, the one at index 2. No samples give 0.
double median(std::vector<double> pSamples)
{
    std::sort(pSamples.begin(), pSamples.end());
    return pSamples.empty() ? 0.0 : pSamples[pSamples.size() / 2];
}

struct Figures
{
    double mapping = 0.0;
    double direct = 0.0;
};

// Results handed from the benchmarks to printRatios. Being static, the map outlives the benchmark
// run, and it is ordered by name, so "1920x1080 RGBA8 texture" prints before "8 MiB buffer".
std::map<std::string, Figures>& figures()
{
    static std::map<std::string, Figures> all;
    return all;
}

// Each iteration maps and unmaps the resource, then makes the direct copies of the same data, so
// a noisy stretch of the shared machine falls on both; the medians of both are compared.
template <class DirectCopies>
void compare(benchmark::State& pState, const char* pName, cudaGraphicsResource_t pResource,
             DirectCopies pDirect, int64_t pBytes)
{
    std::vector<double> mapping;
    std::vector<double> direct;
    for (auto _ : pState)
    {
        Clock::time_point start = Clock::now();
        // A failed map short-circuits the condition, so unmapping is not tried on a resource that
        // was not mapped.
        if (cudaGraphicsMapResources(1, &pResource) != cudaSuccess ||
            cudaGraphicsUnmapResources(1, &pResource) != cudaSuccess)
        {
            pState.SkipWithError("mapping failed");
            break;
        }
        // GL may queue commands and return early. Waiting here charges work left by the unmapping
        // to the mapping's time instead of the direct copies'.
        glFinish();
        Clock::time_point mapped = Clock::now();
        pDirect();
        glFinish();
        Clock::time_point copied = Clock::now();
        // Both samples are stored after the last clock read, so growth of the vectors stays out of
        // the two intervals. The reading between them ends one interval and starts the other.
        mapping.push_back(milliseconds(start, mapped));
        direct.push_back(milliseconds(mapped, copied));
    }
    Figures result{median(mapping), median(direct)};
    // The library may call a benchmark several times while it settles the iteration count; each
    // call overwrites the entry, so the last one is printed.
    figures()[pName] = result;
    pState.counters["map_unmap_ms"] = result.mapping;
    pState.counters["direct_ms"] = result.direct;
    pState.counters["ratio"] = result.direct > 0.0 ? result.mapping / result.direct : 0.0;
    // Counts four transfers of the object an iteration: out and back for the mapping, out and back
    // for the direct copies. For the texture that is 33,177,600 bytes.
    pState.SetBytesProcessed(int64_t(pState.iterations()) * pBytes * 4);
}

void BM_TextureMapUnmapVersusDirectCopies(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint texture = makeTexture();
    std::vector<unsigned char> client(size_t(cWidth) * cHeight * 4);
    cudaGraphicsResource_t resource = nullptr;
    // Registration happens once, outside the timed loop, so its cost is not part of a mapping. On
    // failure compare is not run and no ratio is printed for the texture.
    if (cudaGraphicsGLRegisterImage(&resource, texture, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsNone) !=
        cudaSuccess)
    {
        pState.SkipWithError("registration failed");
    }
    else
    {
        compare(
            pState, "1920x1080 RGBA8 texture", resource,
            [&]
            {
                // The read fills client and the write sends the same bytes back, so the texture's
                // contents stay the same from one iteration to the next.
                glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(client.size()),
                                  client.data());
                glTextureSubImage2D(texture, 0, 0, 0, cWidth, cHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                    client.data());
            },
            int64_t(client.size()));
        cudaGraphicsUnregisterResource(resource);
    }
    glDeleteTextures(1, &texture);
}

void BM_BufferMapUnmapVersusDirectCopies(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint buffer = makeBuffer();
    std::vector<unsigned char> client(static_cast<size_t>(cBufferBytes));
    cudaGraphicsResource_t resource = nullptr;
    if (cudaGraphicsGLRegisterBuffer(&resource, buffer, cudaGraphicsRegisterFlagsNone) != cudaSuccess)
    {
        pState.SkipWithError("registration failed");
    }
    else
    {
        compare(
            pState, "8 MiB buffer", resource,
            [&]
            {
                glGetNamedBufferSubData(buffer, 0, cBufferBytes, client.data());
                glNamedBufferSubData(buffer, 0, cBufferBytes, client.data());
            },
            cBufferBytes);
        // The registration refers to the buffer, so it is released before the buffer is deleted.
        cudaGraphicsUnregisterResource(resource);
    }
    glDeleteBuffers(1, &buffer);
}

// Real time includes waits for the driver or other threads, which the CPU time of this thread
// would miss.
BENCHMARK(BM_TextureMapUnmapVersusDirectCopies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferMapUnmapVersusDirectCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

void printRatios()
{
    for (const auto& entry : figures())
    {
        const Figures& f = entry.second;
        std::printf("%s: map + unmap %.3f ms, direct GL copies %.3f ms (medians), ratio %.2fx (goal: at most "
                    "1.30x)\n",
                    entry.first.c_str(), f.mapping, f.direct, f.direct > 0.0 ? f.mapping / f.direct : 0.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The library's own reporter, so that the command line chooses the table's format.
    const int status = LmBench::runBenchmarks(argc, argv, nullptr);
    // Runs after all benchmarks have filled the map; with rejected arguments the map is empty and
    // nothing is printed.
    printRatios();
    return status;
}
