#pragma once
// Connects an application's GL buffers and images to the named colour and depth slots of a
// renderer, maps them once per frame and writes their device addresses into the renderer's context.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlRendering/LmGraphicsResource.h>
#include <Lumarith/SlRendering/LmRendererContext.h>

#include <string>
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

    // The bool results below are always false. A call of the runtime that fails is reported on the
    // standard error stream, naming the operation and the slot, and its error is not left pending for
    // the calling thread, where the next check (a device timer's creation) would take it for its own.
    // A refused registration is reported by connect and leaves an entry whose mapped address stays
    // null; the calls that then fail on that entry are not reported again.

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
    // Takes back the pending error of a failed call of pEntry's resource and reports it.
    void collectFailure(cudaError_t pError, const char* pOperation, const SlotResource& pEntry,
                        const std::string& pWhat);
    bool isRefused(const LmGraphicsResource* pResource) const;
    void append(GraphicsResourceSlot pSlot, LmGraphicsResource* pResource, cudaError_t pRegistration,
                const std::string& pObject);
    // Unregisters and destroys the entry's resource; pAsItsDestructor: unmapped first if mapped, and
    // unregistered only if registered, as the resource's destructor would do it.
    void destroy(const char* pOperation, SlotResource& pEntry, bool pAsItsDestructor);

    std::vector<SlotResource> _graphicsResources;
    // The resources whose registration the runtime refused: their later calls fail for that one reason.
    std::vector<const LmGraphicsResource*> _refusedResources;
};

} // namespace SlRendering
