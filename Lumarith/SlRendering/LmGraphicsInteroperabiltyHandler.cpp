#include <Lumarith/SlRendering/LmGraphicsInteroperabiltyHandler.h>

#include <cuda_runtime_api.h>
#include <driver_types.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iostream>
#include <string>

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

std::string slotName(Handler::GraphicsResourceSlot pSlot)
{
    static const char* const cNames[] = {"eColorInputSlot", "eColorOutputSlot", "eColorInputOutputSlot",
                                         "eDepthInputSlot", "eDepthOutputSlot", "eDepthInputOutputSlot"};
    return isKnownSlot(pSlot) ? cNames[pSlot] : "slot " + std::to_string(static_cast<int>(pSlot));
}

std::string imageText(unsigned int pImage, unsigned int pTarget)
{
    char target[16];
    std::snprintf(target, sizeof(target), "0x%04x", pTarget);
    return "image " + std::to_string(pImage) + " (target " + target + ")";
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

// A runtime call that fails leaves its error pending for the calling thread, where the next check of the
// pending error (a device timer's creation, for one) would report it as its own and end the process. The
// error of a failed call of the handler's resources is taken back, when it is still the one pending, and
// reported here, where it happened; the calls that fail only because the registration was refused are
// not reported again.
void LmGraphicsInteroperabiltyHandler::collectFailure(cudaError_t pError, const char* pOperation,
                                                      const SlotResource& pEntry, const std::string& pWhat)
{
    if (pError == cudaSuccess)
    {
        return;
    }
    if (cudaPeekAtLastError() == pError)
    {
        cudaGetLastError();
    }
    if (isRefused(pEntry.second))
    {
        return;
    }
    std::cerr << "LmGraphicsInteroperabiltyHandler::" << pOperation << " : " << slotName(pEntry.first)
              << " : " << pWhat << " : " << cudaGetErrorString(pError) << std::endl;
}

bool LmGraphicsInteroperabiltyHandler::isRefused(const LmGraphicsResource* pResource) const
{
    return std::find(_refusedResources.begin(), _refusedResources.end(), pResource) !=
           _refusedResources.end();
}

void LmGraphicsInteroperabiltyHandler::append(GraphicsResourceSlot pSlot, LmGraphicsResource* pResource,
                                              cudaError_t pRegistration, const std::string& pObject)
{
    _graphicsResources.emplace_back(pSlot, pResource);
    collectFailure(pRegistration, "connect", _graphicsResources.back(), "the runtime refused " + pObject);
    if (pRegistration != cudaSuccess)
    {
        _refusedResources.push_back(pResource);
    }
}

void LmGraphicsInteroperabiltyHandler::destroy(const char* pOperation, SlotResource& pEntry,
                                               bool pAsItsDestructor)
{
    if (pAsItsDestructor && pEntry.second->isMapped())
    {
        collectFailure(pEntry.second->unmap(), pOperation, pEntry, "unmap");
    }
    if (!pAsItsDestructor || pEntry.second->isRegistered())
    {
        collectFailure(pEntry.second->unregister(), pOperation, pEntry, "unregister");
    }
    _refusedResources.erase(std::remove(_refusedResources.begin(), _refusedResources.end(), pEntry.second),
                            _refusedResources.end());
    delete pEntry.second;
    pEntry.second = nullptr;
}

LmGraphicsInteroperabiltyHandler::~LmGraphicsInteroperabiltyHandler()
{
    reset();
}

void LmGraphicsInteroperabiltyHandler::initialize() {}

void LmGraphicsInteroperabiltyHandler::finalize()
{
    for (size_t index = 0; index < _graphicsResources.size(); ++index)
    {
        if (_graphicsResources[index].second != nullptr)
        {
            destroy("finalize", _graphicsResources[index], true);
        }
    }
    _graphicsResources.clear();
}

bool LmGraphicsInteroperabiltyHandler::reset()
{
    for (SlotResource& entry : _graphicsResources)
    {
        if (entry.second != nullptr)
        {
            destroy("reset", entry, false);
        }
    }
    _graphicsResources.clear();
    return false;
}

bool LmGraphicsInteroperabiltyHandler::connect(GraphicsResourceSlot pSlot, unsigned int pBuffer)
{
    LmGraphicsResource* resource = new LmGraphicsResource();
    const cudaError_t registration = resource->registerBuffer(pBuffer, bufferFlags(pSlot));
    append(pSlot, resource, registration, "buffer " + std::to_string(pBuffer));
    return false;
}

bool LmGraphicsInteroperabiltyHandler::connect(GraphicsResourceSlot pSlot, unsigned int pImage,
                                               unsigned int pTarget)
{
    LmGraphicsResource* resource = new LmGraphicsResource();
    const cudaError_t registration = resource->registerImage(pImage, pTarget, imageFlags(pSlot));
    append(pSlot, resource, registration, imageText(pImage, pTarget));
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
                destroy("disconnect", *entry, false);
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
        collectFailure(resource->map(), "mapResources", _graphicsResources[index], "map");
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
            collectFailure(_graphicsResources[index].second->unmap(), "unmapResources",
                           _graphicsResources[index], "unmap");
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
        // The address comes without the runtime's result: a call that found nothing to hand out
        // left an error pending where there was none before.
        const bool nonePending = cudaPeekAtLastError() == cudaSuccess;
        void* address = graphicsResource->getMappedAddress();
        if (address == nullptr && nonePending)
        {
            collectFailure(cudaPeekAtLastError(), "setRendererContextInfo", entry, "mapped address");
        }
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
