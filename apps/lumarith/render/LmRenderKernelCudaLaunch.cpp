// The render kernel's grid on the device, for the GPU build (compiled as CUDA).

#include <apps/lumarith/render/LmRenderKernel.h>

// Against a toolkit without texture references, a record of the sampling modes whose binding makes a
// texture object that the grid takes as a parameter.
#include <LmCudaCompat.h>

namespace LmApp
{
namespace
{

texture<float4, 1, cudaReadModeElementType> transferFunctionTexture;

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
    LmRenderKernel::renderPixel(pParameters, scene, tex2D<float4>(pParameters.rays, x + 0.5f, y + 0.5f), x,
                                y);
}

} // namespace

const void* LmRenderKernel::transferTexture()
{
    return &transferFunctionTexture;
}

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

} // namespace LmApp
