#pragma once
// Times a frame and named events inside it on the host and on the GPU at once, reports the GPU
// times on the console and as lines of perfMonStats.csv, holds per-pixel device buffers for
// instrumented kernels and draws a byte-per-pixel image as an overlay. One instance per process.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlPerfMon/LmDevicePerformanceTimer.h>
#include <Lumarith/SlPerfMon/LmPerformanceTimer.h>

#include <vector_types.h>

#include <string>

#include <vector>

namespace SlCore
{
template <typename T> class LmLinearMemory;
} // namespace SlCore

namespace SlPerfMon
{

class LUMARITH_EXPORT CUDAPerfMon
{
public:
    // The events an engine times; each identifier is also its display name.
    enum ApplicationEvent : unsigned int
    {
        cpmApplicationDefaultFrameEvent = 0,
        application_userEvt0,
        frame,
        app_init_frame,
        app_post_frame,
        copy_dataStructure_to_host,
        gpucache_clear,
        gpucachemgr_clear_cpyAddr,
        gpucachemgr_clear_fillML,
        gpucachemgr_clear_fillTimeStamp,
        gpucache_preRenderPass,
        vsrender_init_frame,
        vsrender_copyconsts_frame,
        sl_rendering,
        vsrender_initRays,
        vsrender_endRays,
        dataProduction_handleRequests,
        dataProduction_manageRequests,
        dataProduction_manageRequests_createMask,
        dataProduction_manageRequests_elemsReduction,
        dataProduction_manageRequests_my_copy_if_0,
        dataProduction_manageRequests_my_copy_if_1,
        dataProduction_manageRequests_my_copy_if_2,
        cache_updateTimestamps,
        cache_updateTimestamps_dataStructure,
        cache_updateTimestamps_bricks,
        cache_updateTimestamps_createMasks,
        cache_updateTimestamps_threadReduc,
        cache_updateTimestamps_threadReduc1,
        cache_updateTimestamps_threadReduc2,
        producer_nodes,
        producer_bricks,
        gpucache_updateSymbols,
        gpucachemgr_createUpdateList_createMask,
        gpucachemgr_createUpdateList_elemsReduction,
        gpucache_nodes_manageUpdates,
        gpucache_nodes_createMask,
        gpucache_nodes_elemsReduction,
        gpucache_nodes_subdivKernel,
        gpucache_nodes_preLoadMgt,
        gpucache_nodes_preLoadMgt_gpuProd,
        gpuProdDynamic_preLoadMgtNodes_fetchRequestList,
        gpuProdDynamic_preLoadMgtNodes_dataLoad,
        gpucache_bricks_bricksInvalidation,
        gpucache_bricks_copyTransfer,
        gpucache_bricks_cpuSortRequests,
        gpucache_bricks_manageUpdates,
        gpucache_bricks_createMask,
        gpucache_bricks_elemsReduction,
        gpucache_bricks_getLocalizationInfo,
        gpucache_bricks_gpuFetchBricks,
        gpucache_bricks_gpuFetchBricks_constUL,
        gpucache_bricks_loadBricks,
        gpucache_bricks_manageConsts,
        gpucache_bricks_updateOctreeBricks,
        gpucache_bricks_preLoadMgt,
        gpucache_bricks_preLoadMgt_gpuProd,
        gpuProdDynamic_preLoadMgtData_fetchRequestList,
        gpuProdDynamic_preLoadMgtData_dataLoad,
        gpuProdDynamic_preLoadMgtData_dataLoad_elemLoop,
        copyToTextureTest0,
        gpucachemgr_updateSymbols,
        gpucachemgr_updateTimeStampsCPU,
        cudakernelRenderStellune,
        cudainternalRenderStellune,
        gpucache_update_VBO,
        gpucache_update_VBO_createMask,
        gpucache_update_VBO_compaction,
        gpucache_update_VBO_nb_pts,
        gpucache_update_VBO_parallel_prefix_sum,
        gpucache_update_VBO_update_VBO,
        vsrender_pre_frame,
        vsrender_pre_frame_mapbuffers,
        vsrender_post_frame,
        vsrender_post_frame_unmapbuffers,
        NumApplicationEvents
    };

    // Occurrences of one event per frame that get a GPU record; the host times every occurrence.
    static constexpr int cMaxDeviceOccurrences = 32;
    // Counters per pixel in the kernel timer array.
    static constexpr unsigned int cKernelTimerDepth = 8;

    // A switch for applications to read and set; the monitor itself never looks at it.
    static bool _isActivated;

    static CUDAPerfMon& get();

    // Copies share the CUDA events, device buffers and overlay texture of the original.
    CUDAPerfMon(const CUDAPerfMon&) = default;
    CUDAPerfMon& operator=(const CUDAPerfMon&) = default;
    // Releases no CUDA event, device buffer or texture: copies may still use them.
    ~CUDAPerfMon() = default;

    // Chooses the fastest GPU and keeps its clock rate, which converts kernel clock ticks to ms.
    void init();

    // Opens a frame: every event counter goes back to -1 and event 0 starts.
    void startFrame();
    // Stops event 0 and waits for the device, so every GPU record of the frame is complete.
    void stopFrame();

    // Times the next occurrence of pEvent in the open frame; outside a frame nothing happens.
    // pWithKernelTimers clears the kernel timer array as part of the occurrence's GPU time.
    void startEvent(ApplicationEvent pEvent, bool pWithKernelTimers = false);
    // Stops the latest occurrence of pEvent; the flag has no effect.
    void stopEvent(ApplicationEvent pEvent, bool pWithKernelTimers = false);
    // Number of elements the latest occurrence of pEvent processed; its durations are divided by it.
    void setEventNumElems(ApplicationEvent pEvent, unsigned int pNumElems);

    // Prints the GPU durations of every event that ran in the last frame.
    void displayFrame();
    void displayFrameGL(unsigned int pEventIndex);
    // Draws pData (one byte per pixel of the last frameResized size, row 0 first) over the whole
    // viewport, row 0 at the top, blended by the alpha of the current colour. Afterwards both
    // matrices are as they were and the matrix mode is model-view; no rectangle texture is bound,
    // GL_TEXTURE_RECTANGLE and GL_BLEND are disabled, and the blend function stays
    // (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA).
    void displayOverlayGL(const unsigned char* pData);
    void displayCacheInfoGL();
    // Appends the statistics of the last frame to perfMonStats.csv in the current directory; the
    // first save of the process replaces the file and writes its header. The arguments are unused.
    void saveFrameStats(unsigned int pArg0, unsigned int pArg1, unsigned int pArg2, unsigned int pArg3);

    // Replaces the per-pixel device buffers and the overlay texture for a frame of pSize pixels.
    // Needs the GL context.
    void frameResized(uint2 pSize);

    SlCore::LmLinearMemory<unsigned long long>* getKernelTimerArray();
    unsigned char* getKernelTimerMask();
    SlCore::LmLinearMemory<uchar4>* getCacheStateArray() const;
    // The monitor keeps the pointer only; the application owns the array.
    void setCacheStateArray(SlCore::LmLinearMemory<uchar4>* pCacheStateArray);

protected:
    CUDAPerfMon();

    static CUDAPerfMon* _sInstance;
    // Display names in event order, then an empty string.
    static const char* const _eventNames[NumApplicationEvents + 1];

    LmDevicePerformanceTimer _deviceTimer;
    LmPerformanceTimer _hostTimer;

    // Latest occurrence of each event in the current frame; -1 when it has not run.
    int _eventCounters[NumApplicationEvents];
    // Records of occurrence k of each event, created the first time a frame reaches k and reused.
    std::vector<LmDevicePerformanceTimer::Event> _deviceEvents[NumApplicationEvents];
    std::vector<LmPerformanceTimer::Event> _hostEvents[NumApplicationEvents];
    std::vector<unsigned int> _eventNumElems[NumApplicationEvents];

    bool _frameStarted;
    int _deviceClockRate; // kHz; 0 until init

    SlCore::LmLinearMemory<unsigned long long>* _kernelTimerArray;
    unsigned char* _kernelTimerMask;
    unsigned int _overlayTexture;
    SlCore::LmLinearMemory<uchar4>* _cacheStateArray;

private:
    // Index of the latest occurrence of pEvent in the current frame; -1 when it has not run.
    int latestOccurrence(ApplicationEvent pEvent) const;
    void appendStatsHeader(std::string& pText) const;
    void appendStatsLine(std::string& pText, unsigned int pFrame) const;
};

} // namespace SlPerfMon
