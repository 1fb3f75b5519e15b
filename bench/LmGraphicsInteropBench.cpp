// Mapping and unmapping shared OpenGL objects through the CUDA stand-in against the direct GL
// copies that move the same data (read the object into client memory, write it back), in the
// same run: a 1920 x 1080 RGBA8 texture and an 8 MiB buffer, both registered read-write.
// Prints how many times the direct copies' time a mapping takes.

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

const int cWidth = 1920;
const int cHeight = 1080;
const GLsizeiptr cBufferBytes = 8 << 20;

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
    std::vector<unsigned char> texels(size_t(cWidth) * cHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i)
    {
        texels[i] = (unsigned char)(i * 7);
    }
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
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

void mapAndUnmap(benchmark::State& pState, cudaGraphicsResource_t pResource)
{
    for (auto _ : pState)
    {
        if (cudaGraphicsMapResources(1, &pResource) != cudaSuccess ||
            cudaGraphicsUnmapResources(1, &pResource) != cudaSuccess)
        {
            pState.SkipWithError("mapping failed");
            break;
        }
        glFinish();
    }
}

void BM_MapUnmapTexture(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint texture = makeTexture();
    cudaGraphicsResource_t resource = nullptr;
    if (cudaGraphicsGLRegisterImage(&resource, texture, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsNone) !=
        cudaSuccess)
    {
        pState.SkipWithError("registration failed");
    }
    else
    {
        mapAndUnmap(pState, resource);
        cudaGraphicsUnregisterResource(resource);
    }
    glDeleteTextures(1, &texture);
    pState.SetBytesProcessed(int64_t(pState.iterations()) * cWidth * cHeight * 4 * 2);
}

void BM_DirectTextureCopy(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint texture = makeTexture();
    std::vector<unsigned char> client(size_t(cWidth) * cHeight * 4);
    for (auto _ : pState)
    {
        glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(client.size()), client.data());
        glTextureSubImage2D(texture, 0, 0, 0, cWidth, cHeight, GL_RGBA, GL_UNSIGNED_BYTE, client.data());
        glFinish();
    }
    glDeleteTextures(1, &texture);
    pState.SetBytesProcessed(int64_t(pState.iterations()) * cWidth * cHeight * 4 * 2);
}

void BM_MapUnmapBuffer(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint buffer = makeBuffer();
    cudaGraphicsResource_t resource = nullptr;
    if (cudaGraphicsGLRegisterBuffer(&resource, buffer, cudaGraphicsRegisterFlagsNone) != cudaSuccess)
    {
        pState.SkipWithError("registration failed");
    }
    else
    {
        mapAndUnmap(pState, resource);
        cudaGraphicsUnregisterResource(resource);
    }
    glDeleteBuffers(1, &buffer);
    pState.SetBytesProcessed(int64_t(pState.iterations()) * cBufferBytes * 2);
}

void BM_DirectBufferCopy(benchmark::State& pState)
{
    if (!requireContext(pState))
    {
        return;
    }
    GLuint buffer = makeBuffer();
    std::vector<unsigned char> client(static_cast<size_t>(cBufferBytes));
    for (auto _ : pState)
    {
        glGetNamedBufferSubData(buffer, 0, cBufferBytes, client.data());
        glNamedBufferSubData(buffer, 0, cBufferBytes, client.data());
        glFinish();
    }
    glDeleteBuffers(1, &buffer);
    pState.SetBytesProcessed(int64_t(pState.iterations()) * cBufferBytes * 2);
}

// Interleaved, so that a noisy stretch of the shared machine hits both sides of a ratio.
BENCHMARK(BM_MapUnmapTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectTextureCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapUnmapBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectBufferCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the time of every run to print, after the table, how mapping compares.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& pRuns) override
    {
        for (const Run& run : pRuns)
        {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            {
                _times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(pRuns);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printRatio("BM_MapUnmapTexture", "BM_DirectTextureCopy", "1920x1080 RGBA8 texture");
        printRatio("BM_MapUnmapBuffer", "BM_DirectBufferCopy", "8 MiB buffer");
    }

private:
    void printRatio(const std::string& pMapping, const std::string& pDirect, const char* pTitle)
    {
        auto mapping = _times.find(pMapping);
        auto direct = _times.find(pDirect);
        if (mapping == _times.end() || direct == _times.end() || direct->second <= 0.0)
        {
            std::printf("%s: no figures\n", pTitle);
            return;
        }
        std::printf("%s: map + unmap %.3f ms, direct GL copies %.3f ms, ratio %.2fx (goal: at most 1.30x)\n",
                    pTitle, mapping->second, direct->second, mapping->second / direct->second);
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
