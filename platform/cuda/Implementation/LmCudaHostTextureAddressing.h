#pragma once
// Texel addressing shared by texture references and texture objects: where a texel index outside
// the texture reads from under each address mode.

#include <texture_types.h>

namespace LmCudaHost
{

// Index of texel pIndex in a dimension of pSize texels after addressing; -1 for the border.
inline long long addressTexel(long long pIndex, long long pSize, cudaTextureAddressMode pMode,
                              bool pNormalized)
{
    if (pIndex >= 0 && pIndex < pSize)
    {
        return pIndex;
    }
    // Wrap and mirror repeat the texture over normalised coordinates only; texel coordinates
    // clamp with them, as on the device.
    cudaTextureAddressMode mode = pMode;
    if (!pNormalized && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror))
    {
        mode = cudaAddressModeClamp;
    }
    switch (mode)
    {
    case cudaAddressModeWrap:
        return ((pIndex % pSize) + pSize) % pSize;
    case cudaAddressModeMirror:
    {
        long long period = ((pIndex % (2 * pSize)) + 2 * pSize) % (2 * pSize);
        return period < pSize ? period : 2 * pSize - 1 - period;
    }
    case cudaAddressModeBorder:
        return -1;
    case cudaAddressModeClamp:
        break;
    }
    return pIndex < 0 ? 0 : pSize - 1;
}

} // namespace LmCudaHost
