#include <Lumarith/SlRendering/LmGraphicsInteroperabiltyHandler.h>

#include <driver_types.h>

#include <cassert>

namespace SlRendering
{

namespace
{

using Handler = LmGraphicsInteroperabiltyHandler;

bool isKnownSlot(Handler::GraphicsResourceSlot pSlot)
{
    return pSlot >= Handler::eColorInputSlot && pSlot <= Handler::eDepthInputOutputSlot;
}

bool isReadOnlySlot(Handler::GraphicsResourceSlot pSlot)
{
    return pSlot == Handler::eColorInputSlot || pSlot == Handler::eDepthInputSlot;
}

unsigned int bufferFlags(Handler::GraphicsResourceSlot pSlot)
{
    switch (pSlot)
    {
    case Handler::eColorInputSlot:
    case Handler::eDepthInputSlot:
        return cudaGraphicsRegisterFlagsReadOnly;
    case Handler::eColorOutputSlot:
    case Handler::eDepthOutputSlot:
        return cudaGraphicsRegisterFlagsWriteDiscard;
    case Handler::eColorInputOutputSlot:
    case Handler::eDepthInputOutputSlot:
        return cudaGraphicsRegisterFlagsNone;
    }
    assert(false);
    return cudaGraphicsRegisterFlagsNone;
}

// Images that kernels write are reached through surfaces, which need load/store registration.
unsigned int imageFlags(Handler::GraphicsResourceSlot pSlot)
{
    if (!isKnownSlot(pSlot))
    {
        assert(false);
        return cudaGraphicsRegisterFlagsNone;
    }
    return isReadOnlySlot(pSlot) ? cudaGraphicsRegisterFlagsReadOnly
                                 : cudaGraphicsRegisterFlagsSurfaceLoadStore;
}

void clearContext(LmRendererContext& pContext)
{
    for (int entry = 0; entry < eNbGraphicsResourceDeviceSlots; ++entry)
    {
        pContext._graphicsResourceAddresses[entry] = nullptr;
        pContext._graphicsResourceAddressTypes[entry] = LmGraphicsResource::eUndefinedAddress;
    }
}

void setEntry(LmRendererContext& pContext, GraphicsResourceDeviceSlot pEntry, void* pAddress,
              LmGraphicsResource::MappedAddressType pType)
{
    pContext._graphicsResourceAddresses[pEntry] = pAddress;
    pContext._graphicsResourceAddressTypes[pEntry] = pType;
}

} // namespace

LmGraphicsInteroperabiltyHandler::LmGraphicsInteroperabiltyHandler() = default;

LmGraphicsInteroperabiltyHandler::~LmGraphicsInteroperabiltyHandler()
{
    reset();
}

void LmGraphicsInteroperabiltyHandler::initialize() {}

void LmGraphicsInteroperabiltyHandler::finalize()
{
    for (size_t index = 0; index < _graphicsResources.size(); ++index)
    {
        // The resource's destructor unmaps and unregisters it as needed.
        delete _graphicsResources[index].second;
        _graphicsResources[index].second = nullptr;
    }
    _graphicsResources.clear();
}

bool LmGraphicsInteroperabiltyHandler::reset()
{
    for (SlotResource& entry : _graphicsResources)
    {
        if (entry.second != nullptr)
        {
            entry.second->unregister();
            delete entry.second;
            entry.second = nullptr;
        }
    }
    _graphicsResources.clear();
    return false;
}

bool LmGraphicsInteroperabiltyHandler::connect(GraphicsResourceSlot pSlot, unsigned int pBuffer)
{
    LmGraphicsResource* resource = new LmGraphicsResource();
    resource->registerBuffer(pBuffer, bufferFlags(pSlot));
    _graphicsResources.emplace_back(pSlot, resource);
    return false;
}

bool LmGraphicsInteroperabiltyHandler::connect(GraphicsResourceSlot pSlot, unsigned int pImage,
                                               unsigned int pTarget)
{
    LmGraphicsResource* resource = new LmGraphicsResource();
    resource->registerImage(pImage, pTarget, imageFlags(pSlot));
    _graphicsResources.emplace_back(pSlot, resource);
    return false;
}

bool LmGraphicsInteroperabiltyHandler::disconnect(GraphicsResourceSlot pSlot)
{
    for (auto entry = _graphicsResources.begin(); entry != _graphicsResources.end(); ++entry)
    {
        if (entry->first == pSlot)
        {
            if (entry->second != nullptr)
            {
                entry->second->unregister();
                delete entry->second;
            }
            _graphicsResources.erase(entry);
            break;
        }
    }
    return false;
}

bool LmGraphicsInteroperabiltyHandler::mapResources()
{
    for (size_t index = 0; index < _graphicsResources.size(); ++index)
    {
        const GraphicsResourceSlot slot = _graphicsResources[index].first;
        LmGraphicsResource* resource = _graphicsResources[index].second;
        if (resource == nullptr)
        {
            continue;
        }
        resource->map();
        if (resource->getMemoryType() != LmGraphicsResource::eImageMemory)
        {
            continue;
        }
        if (!isKnownSlot(slot))
        {
            assert(false);
            continue;
        }
        resource->setMappedAddressType(isReadOnlySlot(slot) ? LmGraphicsResource::eTextureAddress
                                                            : LmGraphicsResource::eSurfaceAddress);
    }
    return false;
}

bool LmGraphicsInteroperabiltyHandler::unmapResources()
{
    for (size_t index = 0; index < _graphicsResources.size(); ++index)
    {
        if (_graphicsResources[index].second != nullptr)
        {
            _graphicsResources[index].second->unmap();
        }
    }
    return false;
}

bool LmGraphicsInteroperabiltyHandler::setRendererContextInfo(LmRendererContext& pContext)
{
    clearContext(pContext);
    for (const SlotResource& entry : _graphicsResources)
    {
        LmGraphicsResource* graphicsResource = entry.second;
        assert(graphicsResource != nullptr && "graphicsResource != NULL");
        if (graphicsResource == nullptr)
        {
            continue;
        }
        void* address = graphicsResource->getMappedAddress();
        const LmGraphicsResource::MappedAddressType type = graphicsResource->getMappedAddressType();
        switch (entry.first)
        {
        case eColorInputSlot:
            setEntry(pContext, eColorInput, address, type);
            break;
        case eColorOutputSlot:
            setEntry(pContext, eColorOutput, address, type);
            break;
        case eColorInputOutputSlot:
            setEntry(pContext, eColorInput, address, type);
            setEntry(pContext, eColorOutput, address, type);
            break;
        case eDepthInputSlot:
            setEntry(pContext, eDepthInput, address, type);
            break;
        case eDepthOutputSlot:
            setEntry(pContext, eDepthOutput, address, type);
            break;
        case eDepthInputOutputSlot:
            setEntry(pContext, eDepthInput, address, type);
            setEntry(pContext, eDepthOutput, address, type);
            break;
        default:
            // An unknown slot feeds nothing and wipes what earlier entries wrote.
            assert(false);
            clearContext(pContext);
            break;
        }
    }
    return false;
}

} // namespace SlRendering
