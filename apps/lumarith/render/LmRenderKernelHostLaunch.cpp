// The render kernel's grid on host threads, for the host stand-in of the CUDA runtime.

#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmRenderKernel.h>

#include <LmCudaCompat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace LmApp
{
namespace
{

// Bands of rows that a block at the end of the grid is taken in.
const unsigned int cBands = 4;

// The transfer function's texture reference, the runtime's own.
texture<float4, 1, cudaReadModeElementType> transferFunctionTexture;

// The array behind a texture or surface object, by pQuery, the runtime's call for its kind; null when the
// object is over other memory or the call does not know it.
cudaArray_t arrayBehind(unsigned long long pObject,
                        cudaError_t (*pQuery)(cudaResourceDesc*, unsigned long long))
{
    cudaResourceDesc resource;
    std::memset(&resource, 0, sizeof resource);
    return pQuery(&resource, pObject) == cudaSuccess && resource.resType == cudaResourceTypeArray
               ? resource.res.array.array
               : nullptr;
}

} // namespace

const void* LmRenderKernel::transferTexture()
{
    return &transferFunctionTexture;
}

bool LmRenderKernel::launch(const LmRenderKernelParameters& pParameters, unsigned int pThreads,
                            cudaError_t& pError)
{
    const unsigned int blocksX = (pParameters.width + cBlockWidth - 1) / cBlockWidth;
    const unsigned int blocksY = (pParameters.height + cBlockWidth - 1) / cBlockWidth;
    const unsigned int entries = pParameters.transferEntries < 2 ? 2 : pParameters.transferEntries;
    // As a block stages the table in shared memory, the launch reads it once through the texture, at the
    // texel centres, for every block, and the blocks interpolate between them as the texture's linear filter
    // does. Read by every host thread, the texture's binding was looked up by all of them at once.
    cudaGetLastError();
    std::vector<float4> table(entries);
    for (unsigned int i = 0; i < entries; ++i)
        table[i] = tex1D(transferFunctionTexture, (i + 0.5f) / entries);
    // A fault is pending on the host thread whose access faulted; the first one found is the kernel's.
    std::atomic<int> fault(cudaGetLastError());
    const unsigned int threads = LmHostGrid::threadCount(pThreads);
    // A block stages its tile of the ray map, as a kernel would in shared memory: one copy from the texture's
    // array in place of a fetch per pixel. A texture over other memory is read texel by texel.
    const cudaArray_const_t rayArray = arrayBehind(pParameters.rays, cudaGetTextureObjectResourceDesc);
    // Its pixels too go out in one copy of the tile to the surface's array: a write through the surface per
    // pixel looks the handle up each time, which many threads at once make wait on one another.
    const cudaArray_t colourArray = arrayBehind(pParameters.colour, cudaGetSurfaceObjectResourceDesc);
    std::vector<std::vector<float4>> tiles(threads);
    std::vector<std::vector<uchar4>> colourTiles(threads);
    // The threads take the blocks in turn, and the last quarter of them in four bands of rows each: blocks
    // cost unequally (rays through a shell, rays through empty space), and a costly block taken last kept
    // every other thread waiting for it.
    const unsigned int blocks = blocksX * blocksY;
    const unsigned int whole = blocks - blocks / 4;
    const unsigned int bandRows = cBlockWidth / cBands;
    LmHostGrid::launch(
        whole + (blocks - whole) * cBands, pThreads,
        [&](unsigned int pUnit, unsigned int pThread)
        {
            const unsigned int band = pUnit < whole ? 0 : (pUnit - whole) % cBands;
            const unsigned int block = pUnit < whole ? pUnit : whole + (pUnit - whole) / cBands;
            const unsigned int x0 = block % blocksX * cBlockWidth;
            const unsigned int y0 = block / blocksX * cBlockWidth + band * bandRows;
            if (y0 >= pParameters.height)
                return;
            LmRayCastScene scene = pParameters.scene;
            scene.transfer = table.data();
            scene.transferEntries = entries;
            const unsigned int columns = std::min(cBlockWidth, pParameters.width - x0);
            const unsigned int rows =
                std::min(pUnit < whole ? cBlockWidth : bandRows, pParameters.height - y0);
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
            if (colourArray != nullptr)
            {
                std::vector<uchar4>& colours = colourTiles[pThread];
                colours.resize(size_t(cBlockWidth) * cBlockWidth);
                for (unsigned int i = 0; i < rows * cBlockWidth; ++i)
                    if (i % cBlockWidth < columns)
                        colours[i] = pixelColour(pParameters, scene, tile[i]);
                cudaMemcpy2DToArray(colourArray, x0 * sizeof(uchar4), y0, colours.data(),
                                    cBlockWidth * sizeof(uchar4), columns * sizeof(uchar4), rows,
                                    cudaMemcpyHostToDevice);
            }
            else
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

} // namespace LmApp
