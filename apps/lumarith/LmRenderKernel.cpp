#include "LmRenderKernel.h"
#include "LmHostGrid.h"

#include <atomic>
#include <vector>

namespace LmApp
{
namespace
{

texture<float4, 1, cudaReadModeElementType> transferFunctionTexture;

void renderPixel(const LmRenderKernelParameters& pParameters, const LmRayCastScene& pScene, unsigned int pX,
                 unsigned int pY)
{
    const float4 ray = tex2D<float4>(pParameters.rays, pX + 0.5f, pY + 0.5f);
    const float4 sum = castRay(pScene, pParameters.eye, {ray.x, ray.y, ray.z});
    const float4& background = pParameters.background;
    const float rest = 1.0f - sum.w;
    const uchar4 colour = make_uchar4(LmRenderKernel::toByte(sum.x + rest * background.x),
                                      LmRenderKernel::toByte(sum.y + rest * background.y),
                                      LmRenderKernel::toByte(sum.z + rest * background.z), 255);
    surf2Dwrite(colour, pParameters.colour, static_cast<int>(pX * sizeof(uchar4)), static_cast<int>(pY));
}

} // namespace

const void* LmRenderKernel::transferTexture()
{
    return &transferFunctionTexture;
}

unsigned char LmRenderKernel::toByte(float pValue)
{
    const float clamped = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
    return static_cast<unsigned char>(clamped * 255.0f + 0.5f);
}

bool LmRenderKernel::launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads,
                            cudaError_t& pError)
{
    const unsigned int blocksX = (pParameters.width + cBlockWidth - 1) / cBlockWidth;
    const unsigned int blocksY = (pParameters.height + cBlockWidth - 1) / cBlockWidth;
    const unsigned int entries = pParameters.transferEntries < 2 ? 2 : pParameters.transferEntries;
    // As a block stages the table in shared memory, each host thread reads it once through the texture,
    // at the texel centres, and interpolates between them as the texture's linear filter does.
    std::vector<std::vector<float4>> tables(LmHostGrid::threadCount(pThreads));
    // A fault is pending on the host thread whose access faulted; the first one found is the kernel's.
    std::atomic<int> fault(cudaSuccess);
    cudaGetLastError();
    LmHostGrid::launch(blocksX * blocksY, pThreads,
                       [&](unsigned int pBlock, unsigned int pThread)
                       {
                           std::vector<float4>& table = tables[pThread];
                           if (table.empty())
                           {
                               table.resize(entries);
                               for (unsigned int i = 0; i < entries; ++i)
                                   table[i] = tex1D(transferFunctionTexture, (i + 0.5f) / entries);
                           }
                           LmRayCastScene scene = pParameters.scene;
                           scene.transfer = table.data();
                           scene.transferEntries = entries;
                           const unsigned int x0 = pBlock % blocksX * cBlockWidth;
                           const unsigned int y0 = pBlock / blocksX * cBlockWidth;
                           for (unsigned int y = y0; y < y0 + cBlockWidth && y < pParameters.height; ++y)
                               for (unsigned int x = x0; x < x0 + cBlockWidth && x < pParameters.width; ++x)
                                   renderPixel(pParameters, scene, x, y);
                           int none = cudaSuccess;
                           const cudaError_t error = cudaGetLastError();
                           if (error != cudaSuccess)
                               fault.compare_exchange_strong(none, error);
                       });
    pError = static_cast<cudaError_t>(fault.load());
    return pError == cudaSuccess;
}

} // namespace LmApp
