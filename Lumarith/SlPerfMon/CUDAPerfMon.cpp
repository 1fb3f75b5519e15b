#include <Lumarith/SlPerfMon/CUDAPerfMon.h>

#include <Lumarith/SlCore/LmErrorChecks.h>
#include <Lumarith/SlCore/LmLinearMemory.h>
#include <Lumarith/SlPerfMon/LmDeviceSelection.h>

#include <GL/glew.h>
#include <LmCudaCompat.h>
#include <cuda_runtime_api.h>

#include <cassert>
#include <charconv>
#include <fstream>
#include <iostream>
#include <string>

namespace SlPerfMon
{

namespace
{

const char* const cStatsFileName = "perfMonStats.csv";

// Lines written to the statistics file by this process; the first save starts a new file.
unsigned int sStatsFrameCounter = 0;

bool isEvent(CUDAPerfMon::ApplicationEvent pEvent)
{
    return pEvent < CUDAPerfMon::NumApplicationEvents;
}

// A line of 226 fields and then some kernel values.
constexpr size_t cStatsLineCapacity = 4096;

// Numbers are written as a standard stream in the classic locale writes them (general notation,
// six significant digits for floats), through the much faster std::to_chars.
void appendNumber(std::string& pText, float pValue)
{
    char digits[32];
    const std::to_chars_result result =
        std::to_chars(digits, digits + sizeof(digits), pValue, std::chars_format::general, 6);
    pText.append(digits, result.ptr);
}

void appendNumber(std::string& pText, unsigned int pValue)
{
    char digits[16];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), pValue);
    pText.append(digits, result.ptr);
}

// ;"<name><suffix>"
void appendQuoted(std::string& pText, const char* pName, const char* pSuffix)
{
    pText += ";\"";
    pText += pName;
    pText += pSuffix;
    pText += '"';
}

// A duration per processed element when the occurrence gave its element count.
float perElement(float pDuration, unsigned int pNumElems)
{
    return pNumElems > 0 ? pDuration / static_cast<float>(pNumElems) : pDuration;
}

} // namespace

CUDAPerfMon* CUDAPerfMon::_sInstance = nullptr;
bool CUDAPerfMon::_isActivated = true;

const char* const CUDAPerfMon::_eventNames[NumApplicationEvents + 1] = {
    "cpmApplicationDefaultFrameEvent",
    "application_userEvt0",
    "frame",
    "app_init_frame",
    "app_post_frame",
    "copy_dataStructure_to_host",
    "gpucache_clear",
    "gpucachemgr_clear_cpyAddr",
    "gpucachemgr_clear_fillML",
    "gpucachemgr_clear_fillTimeStamp",
    "gpucache_preRenderPass",
    "vsrender_init_frame",
    "vsrender_copyconsts_frame",
    "sl_rendering",
    "vsrender_initRays",
    "vsrender_endRays",
    "dataProduction_handleRequests",
    "dataProduction_manageRequests",
    "dataProduction_manageRequests_createMask",
    "dataProduction_manageRequests_elemsReduction",
    "dataProduction_manageRequests_my_copy_if_0",
    "dataProduction_manageRequests_my_copy_if_1",
    "dataProduction_manageRequests_my_copy_if_2",
    "cache_updateTimestamps",
    "cache_updateTimestamps_dataStructure",
    "cache_updateTimestamps_bricks",
    "cache_updateTimestamps_createMasks",
    "cache_updateTimestamps_threadReduc",
    "cache_updateTimestamps_threadReduc1",
    "cache_updateTimestamps_threadReduc2",
    "producer_nodes",
    "producer_bricks",
    "gpucache_updateSymbols",
    "gpucachemgr_createUpdateList_createMask",
    "gpucachemgr_createUpdateList_elemsReduction",
    "gpucache_nodes_manageUpdates",
    "gpucache_nodes_createMask",
    "gpucache_nodes_elemsReduction",
    "gpucache_nodes_subdivKernel",
    "gpucache_nodes_preLoadMgt",
    "gpucache_nodes_preLoadMgt_gpuProd",
    "gpuProdDynamic_preLoadMgtNodes_fetchRequestList",
    "gpuProdDynamic_preLoadMgtNodes_dataLoad",
    "gpucache_bricks_bricksInvalidation",
    "gpucache_bricks_copyTransfer",
    "gpucache_bricks_cpuSortRequests",
    "gpucache_bricks_manageUpdates",
    "gpucache_bricks_createMask",
    "gpucache_bricks_elemsReduction",
    "gpucache_bricks_getLocalizationInfo",
    "gpucache_bricks_gpuFetchBricks",
    "gpucache_bricks_gpuFetchBricks_constUL",
    "gpucache_bricks_loadBricks",
    "gpucache_bricks_manageConsts",
    "gpucache_bricks_updateOctreeBricks",
    "gpucache_bricks_preLoadMgt",
    "gpucache_bricks_preLoadMgt_gpuProd",
    "gpuProdDynamic_preLoadMgtData_fetchRequestList",
    "gpuProdDynamic_preLoadMgtData_dataLoad",
    "gpuProdDynamic_preLoadMgtData_dataLoad_elemLoop",
    "copyToTextureTest0",
    "gpucachemgr_updateSymbols",
    "gpucachemgr_updateTimeStampsCPU",
    "cudakernelRenderStellune",
    "cudainternalRenderStellune",
    "gpucache_update_VBO",
    "gpucache_update_VBO_createMask",
    "gpucache_update_VBO_compaction",
    "gpucache_update_VBO_nb_pts",
    "gpucache_update_VBO_parallel_prefix_sum",
    "gpucache_update_VBO_update_VBO",
    "vsrender_pre_frame",
    "vsrender_pre_frame_mapbuffers",
    "vsrender_post_frame",
    "vsrender_post_frame_unmapbuffers",
    "",
};

CUDAPerfMon::CUDAPerfMon()
    : _deviceTimer(), _hostTimer(), _eventCounters(), _deviceEvents(), _hostEvents(), _eventNumElems(),
      _frameStarted(false), _deviceClockRate(0), _kernelTimerArray(nullptr), _kernelTimerMask(nullptr),
      _overlayTexture(0), _cacheStateArray(nullptr)
{
    // Until the first frame, every event reads as one that has not run, so early reports are empty.
    for (int& counter : _eventCounters)
    {
        counter = -1;
    }
}

CUDAPerfMon& CUDAPerfMon::get()
{
    if (_sInstance == nullptr)
    {
        _sInstance = new CUDAPerfMon();
    }
    return *_sInstance;
}

void CUDAPerfMon::init()
{
    const int device = gpuGetMaxGflopsDeviceId();
    cudaDeviceProp properties{};
    cudaGetDeviceProperties(&properties, device);
    _deviceClockRate = lmDeviceClockRate(device, properties);
}

void CUDAPerfMon::startFrame()
{
    _frameStarted = true;
    for (int& counter : _eventCounters)
    {
        counter = -1;
    }
    startEvent(cpmApplicationDefaultFrameEvent, false);
}

void CUDAPerfMon::stopFrame()
{
    assert(_frameStarted);
    stopEvent(cpmApplicationDefaultFrameEvent, false);
    cudaDeviceSynchronize();
    _frameStarted = false;
}

void CUDAPerfMon::startEvent(ApplicationEvent pEvent, bool pWithKernelTimers)
{
    assert(pEvent < NumApplicationEvents && "evtName < NumApplicationEvents");
    if (!isEvent(pEvent) || !_frameStarted)
    {
        return;
    }
    const int occurrence = ++_eventCounters[pEvent];
    const size_t index = static_cast<size_t>(occurrence);

    if (occurrence < cMaxDeviceOccurrences)
    {
        std::vector<LmDevicePerformanceTimer::Event>& deviceEvents = _deviceEvents[pEvent];
        if (deviceEvents.size() <= index)
        {
            deviceEvents.push_back(_deviceTimer.createEvent());
        }
        _deviceTimer.startEvent(deviceEvents[index]);
        // Cleared after the GPU start, so the clearing counts in the occurrence's GPU time. Before
        // the first frameResized there is no array to clear.
        if (pWithKernelTimers && _kernelTimerArray != nullptr)
        {
            _kernelTimerArray->fill(0);
        }
    }

    std::vector<LmPerformanceTimer::Event>& hostEvents = _hostEvents[pEvent];
    if (hostEvents.size() <= index)
    {
        hostEvents.push_back(_hostTimer.createEvent());
    }
    _hostTimer.startEvent(hostEvents[index]);

    std::vector<unsigned int>& numElems = _eventNumElems[pEvent];
    if (numElems.size() <= index)
    {
        numElems.push_back(0);
    }
    numElems[index] = 0;
}

void CUDAPerfMon::stopEvent(ApplicationEvent pEvent, bool /*pWithKernelTimers*/)
{
    assert(pEvent < NumApplicationEvents && "evtName < NumApplicationEvents");
    if (!isEvent(pEvent) || !_frameStarted)
    {
        return;
    }
    // An event that has not started in this frame has nothing to stop.
    const int occurrence = latestOccurrence(pEvent);
    if (occurrence < 0)
    {
        return;
    }
    const size_t index = static_cast<size_t>(occurrence);
    _hostTimer.stopEvent(_hostEvents[pEvent][index]);
    if (occurrence < cMaxDeviceOccurrences)
    {
        _deviceTimer.stopEvent(_deviceEvents[pEvent][index]);
    }
}

void CUDAPerfMon::setEventNumElems(ApplicationEvent pEvent, unsigned int pNumElems)
{
    assert(pEvent < NumApplicationEvents && "evtName < NumApplicationEvents");
    if (!isEvent(pEvent))
    {
        return;
    }
    // Without an occurrence since the last startFrame there is no count to set.
    const int occurrence = latestOccurrence(pEvent);
    if (occurrence >= 0)
    {
        _eventNumElems[pEvent][static_cast<size_t>(occurrence)] = pNumElems;
    }
}

int CUDAPerfMon::latestOccurrence(ApplicationEvent pEvent) const
{
    return _eventCounters[pEvent];
}

void CUDAPerfMon::displayFrame()
{
    for (unsigned int event = 0; event < NumApplicationEvents; ++event)
    {
        const int last = _eventCounters[event];
        if (last < 0)
        {
            continue;
        }
        std::cout << "Event " << _eventNames[event] << " : ";
        for (int occurrence = 0; occurrence <= last && occurrence < cMaxDeviceOccurrences; ++occurrence)
        {
            std::cout << _deviceTimer.getEventDuration(_deviceEvents[event][static_cast<size_t>(occurrence)])
                      << " ";
        }
        std::cout << "\n";
    }
}

void CUDAPerfMon::displayFrameGL(unsigned int /*pEventIndex*/) {}

void CUDAPerfMon::displayCacheInfoGL() {}

void CUDAPerfMon::frameResized(uint2 pSize)
{
    delete _kernelTimerArray;
    _kernelTimerArray = nullptr;
    if (_kernelTimerMask != nullptr)
    {
        LM_CUDA_SAFE_CALL(cudaFree(_kernelTimerMask));
        _kernelTimerMask = nullptr;
    }
    if (_overlayTexture != 0)
    {
        glDeleteTextures(1, &_overlayTexture);
        _overlayTexture = 0;
    }

    _kernelTimerArray = new SlCore::LmLinearMemory<unsigned long long>(
        SlCore::LmResolution3{pSize.x, pSize.y, cKernelTimerDepth}, 0);
    // In 64 bits: kernels index one byte per pixel, and a 32-bit product wraps on huge frames.
    const size_t maskSize = static_cast<size_t>(pSize.x) * static_cast<size_t>(pSize.y);
    LM_CUDA_SAFE_CALL(cudaMalloc(reinterpret_cast<void**>(&_kernelTimerMask), maskSize));

    // Storage comes with the first image of displayOverlayGL.
    glGenTextures(1, &_overlayTexture);
    glBindTexture(GL_TEXTURE_RECTANGLE, _overlayTexture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

void CUDAPerfMon::displayOverlayGL(const unsigned char* pData)
{
    // Before the first frameResized the size of the image is unknown: nothing is drawn.
    if (_kernelTimerArray == nullptr || _overlayTexture == 0)
    {
        return;
    }
    const GLsizei width = static_cast<GLsizei>(_kernelTimerArray->getResolution().x);
    const GLsizei height = static_cast<GLsizei>(_kernelTimerArray->getResolution().y);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();

    glEnable(GL_TEXTURE_RECTANGLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Rows of the image are packed: any width is read as width bytes per row, never more.
    // pData is client memory, also when the application has an unpack buffer bound.
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, _overlayTexture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pData);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glPopClientAttrib();
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));

    glEnable(GL_TEXTURE_RECTANGLE);
    glBindTexture(GL_TEXTURE_RECTANGLE, _overlayTexture);
    // Texel row 0 is drawn along the top edge of the viewport.
    glBegin(GL_QUADS);
    glTexCoord2i(0, height);
    glVertex2i(-1, -1);
    glTexCoord2i(width, height);
    glVertex2i(1, -1);
    glTexCoord2i(width, 0);
    glVertex2i(1, 1);
    glTexCoord2i(0, 0);
    glVertex2i(-1, 1);
    glEnd();
    // The state callers may rely on afterwards: texturing and blending off, nothing bound. The
    // blend function is left as the overlay set it.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glDisable(GL_TEXTURE_RECTANGLE);
    glDisable(GL_BLEND);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void CUDAPerfMon::saveFrameStats(unsigned int /*pArg0*/, unsigned int /*pArg1*/, unsigned int /*pArg2*/,
                                 unsigned int /*pArg3*/)
{
    const bool first = sStatsFrameCounter == 0;
    std::ofstream file(cStatsFileName,
                       first ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
    if (!file.is_open())
    {
        return;
    }
    std::string text;
    text.reserve(cStatsLineCapacity);
    if (first)
    {
        appendStatsHeader(text);
        file << text << std::flush;
        text.clear();
    }
    appendStatsLine(text, sStatsFrameCounter);
    file << text << std::flush;
    ++sStatsFrameCounter;
}

void CUDAPerfMon::appendStatsHeader(std::string& pText) const
{
    pText += "frame";
    for (unsigned int event = 0; event < NumApplicationEvents; ++event)
    {
        appendQuoted(pText, _eventNames[event], " (CPU)");
    }
    for (unsigned int event = 0; event < NumApplicationEvents; ++event)
    {
        appendQuoted(pText, _eventNames[event], " (GPU)");
        appendQuoted(pText, _eventNames[event], " (Count)");
        // Kernel columns follow the slots that occurrence 0 of this first saved frame filled.
        if (_eventCounters[event] < 0 || _deviceEvents[event].empty())
        {
            continue;
        }
        const LmDevicePerformanceTimer::Event& first = _deviceEvents[event][0];
        for (unsigned int slot = 0; slot < LmDevicePerformanceTimer::cNbKernelTimers; ++slot)
        {
            if (first.kernelTimers[slot] != 0)
            {
                const std::string column = std::string("_Event") + std::to_string(slot) + " (Kernel)";
                appendQuoted(pText, _eventNames[event], column.c_str());
            }
        }
    }
    pText += '\n';
}

void CUDAPerfMon::appendStatsLine(std::string& pText, unsigned int pFrame) const
{
    appendNumber(pText, pFrame);
    for (unsigned int event = 0; event < NumApplicationEvents; ++event)
    {
        float hostTime = 0.0f;
        for (int occurrence = 0; occurrence <= _eventCounters[event]; ++occurrence)
        {
            const size_t index = static_cast<size_t>(occurrence);
            hostTime += perElement(_hostTimer.getEventDuration(_hostEvents[event][index]),
                                   _eventNumElems[event][index]);
        }
        pText += ';';
        appendNumber(pText, hostTime);
    }
    for (unsigned int event = 0; event < NumApplicationEvents; ++event)
    {
        float deviceTime = 0.0f;
        unsigned int count = 0;
        const int last = _eventCounters[event];
        for (int occurrence = 0; occurrence <= last && occurrence < cMaxDeviceOccurrences; ++occurrence)
        {
            const size_t index = static_cast<size_t>(occurrence);
            deviceTime += perElement(_deviceTimer.getEventDuration(_deviceEvents[event][index]),
                                     _eventNumElems[event][index]);
            count += _eventNumElems[event][index];
        }
        pText += ';';
        appendNumber(pText, deviceTime);
        pText += ';';
        appendNumber(pText, count);

        for (int occurrence = 0; occurrence <= last && occurrence < cMaxDeviceOccurrences; ++occurrence)
        {
            const LmDevicePerformanceTimer::Event& record =
                _deviceEvents[event][static_cast<size_t>(occurrence)];
            for (unsigned long long ticks : record.kernelTimers)
            {
                if (ticks == 0)
                {
                    continue;
                }
                // Ticks become milliseconds through the clock rate in kHz; before init that rate is
                // unknown and the value is written as 0.
                const float milliseconds =
                    _deviceClockRate > 0 ? static_cast<float>(ticks) / static_cast<float>(_deviceClockRate)
                                         : 0.0f;
                pText += ';';
                appendNumber(pText, milliseconds);
            }
        }
    }
    pText += '\n';
}

SlCore::LmLinearMemory<unsigned long long>* CUDAPerfMon::getKernelTimerArray()
{
    return _kernelTimerArray;
}

unsigned char* CUDAPerfMon::getKernelTimerMask()
{
    return _kernelTimerMask;
}

SlCore::LmLinearMemory<uchar4>* CUDAPerfMon::getCacheStateArray() const
{
    return _cacheStateArray;
}

void CUDAPerfMon::setCacheStateArray(SlCore::LmLinearMemory<uchar4>* pCacheStateArray)
{
    _cacheStateArray = pCacheStateArray;
}

} // namespace SlPerfMon
