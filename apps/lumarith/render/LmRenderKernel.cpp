#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmRenderKernel.h>

// The transfer function's texture reference: the runtime's own on the host stand-in, a texture object
// made at binding in the GPU build.
#include <LmCudaCompat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace LmApp
{
namespace
{

texture<float4, 1, cudaReadModeElementType> transferFunctionTexture;

// A pixel reads and writes through texture and surface objects: device functions in the GPU build.
#if defined(__CUDACC__)
#define LM_PIXEL_CODE __device__
#else
#define LM_PIXEL_CODE
#endif

LM_PIXEL_CODE void renderPixel(const LmRenderKernelParameters& pParameters, const LmRayCastScene& pScene,
                               const float4& ray, unsigned int pX, unsigned int pY)
{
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

LM_HOST_DEVICE unsigned char LmRenderKernel::toByte(float pValue)
{
    const float clamped = pValue > 0.0f ? (pValue < 1.0f ? pValue : 1.0f) : 0.0f;
    return static_cast<unsigned char>(clamped * 255.0f + 0.5f);
}

#if defined(__CUDACC__)

namespace
{

// One thread per pixel; a block stages the transfer table in shared memory through the texture, at the
// texel centres, as the host grid does per thread.
__global__ void renderGrid(const LmRenderKernelParameters pParameters, cudaTextureObject_t pTransfer,
                           unsigned int pEntries)
{
    extern __shared__ float4 table[];
    const unsigned int thread = threadIdx.y * blockDim.x + threadIdx.x;
    for (unsigned int i = thread; i < pEntries; i += blockDim.x * blockDim.y)
    {
        table[i] = tex1D<float4>(pTransfer, (i + 0.5f) / pEntries);
    }
    __syncthreads();
    const unsigned int x = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= pParameters.width || y >= pParameters.height)
    {
        return;
    }
    LmRayCastScene scene = pParameters.scene;
    scene.transfer = table;
    scene.transferEntries = pEntries;
    renderPixel(pParameters, scene, tex2D<float4>(pParameters.rays, x + 0.5f, y + 0.5f), x, y);
}

} // namespace

// The device runs the grid; pThreads is a figure of the host grid only.
bool LmRenderKernel::launch(const LmRenderKernelParameters& pParameters, unsigned int /*pThreads*/,
                            cudaError_t& pError)
{
    const dim3 block(cBlockWidth, cBlockWidth);
    const dim3 grid((pParameters.width + cBlockWidth - 1) / cBlockWidth,
                    (pParameters.height + cBlockWidth - 1) / cBlockWidth);
    const unsigned int entries = pParameters.transferEntries < 2 ? 2 : pParameters.transferEntries;
    cudaGetLastError();
    renderGrid<<<grid, block, entries * sizeof(float4)>>>(pParameters, transferFunctionTexture.textureObject,
                                                          entries);
    pError = cudaGetLastError();
    if (pError == cudaSuccess)
    {
        pError = cudaDeviceSynchronize();
    }
    return pError == cudaSuccess;
}

#else

bool LmRenderKernel::launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads,
                            cudaError_t& pError)
{
    const unsigned int blocksX = (pParameters.width + cBlockWidth - 1) / cBlockWidth;
    const unsigned int blocksY = (pParameters.height + cBlockWidth - 1) / cBlockWidth;
    const unsigned int entries = pParameters.transferEntries < 2 ? 2 : pParameters.transferEntries;
    // As a block stages the table in shared memory, each host thread reads it once through the texture,
    // at the texel centres, and interpolates between them as the texture's linear filter does.
    std::vector<std::vector<float4>> tables(LmHostGrid::threadCount(pThreads));
    // A block stages its tile of the ray map, as a kernel would in shared memory: one copy from the texture's
    // array in place of a fetch per pixel. A texture over other memory is read texel by texel.
    cudaResourceDesc rayResource;
    std::memset(&rayResource, 0, sizeof rayResource);
    const cudaArray_const_t rayArray =
        cudaGetTextureObjectResourceDesc(&rayResource, pParameters.rays) == cudaSuccess &&
                rayResource.resType == cudaResourceTypeArray
            ? rayResource.res.array.array
            : nullptr;
    std::vector<std::vector<float4>> tiles(tables.size());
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
                           const unsigned int columns = std::min(cBlockWidth, pParameters.width - x0);
                           const unsigned int rows = std::min(cBlockWidth, pParameters.height - y0);
                           std::vector<float4>& tile = tiles[pThread];
                           tile.resize(size_t(cBlockWidth) * cBlockWidth);
                           if (rayArray != nullptr)
                               cudaMemcpy2DFromArray(tile.data(), cBlockWidth * sizeof(float4), rayArray,
                                                     x0 * sizeof(float4), y0, columns * sizeof(float4), rows,
                                                     cudaMemcpyDeviceToHost);
                           else
                               for (unsigned int y = 0; y < rows; ++y)
                                   for (unsigned int x = 0; x < columns; ++x)
                                       tile[y * cBlockWidth + x] =
                                           tex2D<float4>(pParameters.rays, x0 + x + 0.5f, y0 + y + 0.5f);
                           for (unsigned int y = 0; y < rows; ++y)
                               for (unsigned int x = 0; x < columns; ++x)
                                   renderPixel(pParameters, scene, tile[y * cBlockWidth + x], x0 + x, y0 + y);
                           int none = cudaSuccess;
                           const cudaError_t error = cudaGetLastError();
                           if (error != cudaSuccess)
                               fault.compare_exchange_strong(none, error);
                       });
    pError = static_cast<cudaError_t>(fault.load());
    return pError == cudaSuccess;
}

#endif

} // namespace LmApp
