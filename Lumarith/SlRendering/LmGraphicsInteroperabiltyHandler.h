#pragma once
// Connects an application's GL buffers and images to the named colour and depth slots of a
// renderer, maps them once per frame and writes their device addresses into the renderer's context.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>
#include <Lumarith/SlRendering/LmRendererContext.h>

#include <utility>
#include <vector>

namespace SlRendering
{

class LUMARITH_EXPORT LmGraphicsInteroperabiltyHandler
{
public:
    // What a connected GL object is for; this decides its CUDA registration flags and which
    // context entries it feeds.
    enum GraphicsResourceSlot : int
    {
        eColorInputSlot = 0,
        eColorOutputSlot = 1,
        eColorInputOutputSlot = 2,
        eDepthInputSlot = 3,
        eDepthOutputSlot = 4,
        eDepthInputOutputSlot = 5
    };

    using SlotResource = std::pair<GraphicsResourceSlot, LmGraphicsResource*>;

    LmGraphicsInteroperabiltyHandler();
    virtual ~LmGraphicsInteroperabiltyHandler();

    LmGraphicsInteroperabiltyHandler(const LmGraphicsInteroperabiltyHandler&) = delete;
    LmGraphicsInteroperabiltyHandler& operator=(const LmGraphicsInteroperabiltyHandler&) = delete;

    void initialize();
    // Destroys every resource, unmapping and unregistering it as needed.
    void finalize();

    // The bool results below are always false, and the CUDA results of the resources are dropped:
    // a failed registration leaves an entry whose mapped address stays null.

    // Unregisters and destroys every resource; they must be unmapped.
    bool reset();
    // Appends a new entry, also for a slot that already has one; the last entry wins in the context.
    bool connect(GraphicsResourceSlot pSlot, unsigned int pBuffer);
    bool connect(GraphicsResourceSlot pSlot, unsigned int pImage, unsigned int pTarget);
    // Unregisters and destroys the first entry of the slot, if any; it must be unmapped.
    bool disconnect(GraphicsResourceSlot pSlot);

    // Per frame: mapResources, setRendererContextInfo, the CUDA work, unmapResources.
    bool mapResources();
    bool unmapResources();
    bool setRendererContextInfo(LmRendererContext& pContext);

    const std::vector<SlotResource>& getGraphicsResources() const { return _graphicsResources; }
    std::vector<SlotResource>& editGraphicsResources() { return _graphicsResources; }

private:
    std::vector<SlotResource> _graphicsResources;
};

} // namespace SlRendering
