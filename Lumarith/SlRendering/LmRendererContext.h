#pragma once
// The part of a renderer's per-frame context that the interoperability handler fills: the device
// address of the graphics resource feeding each colour and depth entry, and how to use it.

#include <Lumarith/SlRendering/LmGraphicsResource.h>

namespace SlRendering
{

// Entries of the address arrays of LmRendererContext.
enum GraphicsResourceDeviceSlot : int
{
    eColorInput = 0,
    eColorOutput = 1,
    eDepthInput = 2,
    eDepthOutput = 3,
    eNbGraphicsResourceDeviceSlots = 4
};

struct LmRendererContext
{
    // Device pointer (buffer) or cudaArray_t (image) of each entry; null when nothing feeds it.
    void* _graphicsResourceAddresses[eNbGraphicsResourceDeviceSlots];
    // Pointer, texture or surface; eUndefinedAddress when nothing feeds the entry.
    LmGraphicsResource::MappedAddressType _graphicsResourceAddressTypes[eNbGraphicsResourceDeviceSlots];
};

} // namespace SlRendering
