/*
 * Wraps CUDPP stream compaction and radix sort behind one shared instance holding a library handle
 * and two plans. A caller runs initialize(), asks for a plan that is large enough, then calls
 * compact() or sort(), which run on the plan currently held. Both plan requests go through
 * growPlan(), so plans grow and are not shrunk. initialize() has to come before the first get(),
 * because get() makes an instance without a library handle and initialize() then returns early.
 */
#include <LmCompute/LmDataParallelPrimitives.h>

#include <cstdio>

namespace LmCompute
{

namespace
{

// Forward compaction keeps the valid elements in their input order, and elements are handled as
// unsigned int.
CUDPPConfiguration compactConfiguration()
{
    return CUDPPConfiguration{CUDPP_COMPACT, CUDPP_ADD, CUDPP_UINT,
                              CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};
}

CUDPPConfiguration sortConfiguration()
{
    return CUDPPConfiguration{CUDPP_SORT_RADIX, CUDPP_ADD, CUDPP_UINT,
                              CUDPP_OPTION_FORWARD | CUDPP_OPTION_EXCLUSIVE};
}

// Grows one plan to exactly pNbElements. A failed creation keeps neither handle nor size, so the
// next request for the same size tries again.
bool growPlan(CUDPPHandle pLibrary, const CUDPPConfiguration& pConfiguration, size_t pNbElements,
              CUDPPHandle& pPlan, size_t& pPlanSize, const char* pDestroyError, const char* pCreateError)
{
    // A larger plan serves smaller requests: with a plan for 1000 elements, 800 reuses it, while
    // 1500 destroys it and creates one for 1500.
    if (pPlanSize >= pNbElements)
    {
        return true;
    }
    if (pPlanSize != 0)
    {
        // A failed destruction is only reported; the handle is dropped and creation still goes
        // ahead.
        if (cudppDestroyPlan(pPlan) != CUDPP_SUCCESS)
        {
            std::printf("%s", pDestroyError);
        }
        pPlan = 0;
        pPlanSize = 0;
    }
    if (cudppPlan(pLibrary, &pPlan, pConfiguration, pNbElements, 1, 0) != CUDPP_SUCCESS)
    {
        std::printf("%s", pCreateError);
        pPlan = 0;
        return false;
    }
    pPlanSize = pNbElements;
    return true;
}

} // namespace

LmDataParallelPrimitives* LmDataParallelPrimitives::_sInstance = nullptr;

LmDataParallelPrimitives::LmDataParallelPrimitives()
    : _cudppLibrary(0), _compactPlan(0), _compactPlanSize(0), _sortPlan(0), _sortPlanSize(0)
{
}

LmDataParallelPrimitives::~LmDataParallelPrimitives() = default;

LmDataParallelPrimitives& LmDataParallelPrimitives::get()
{
    if (_sInstance == nullptr)
    {
        _sInstance = new LmDataParallelPrimitives();
    }
    return *_sInstance;
}

void LmDataParallelPrimitives::initialize()
{
    if (_sInstance != nullptr)
    {
        return;
    }
    _sInstance = new LmDataParallelPrimitives();
    if (cudppCreate(&_sInstance->_cudppLibrary) != CUDPP_SUCCESS)
    {
        std::printf("\nError creating CUDPPP library.");
    }
}

void LmDataParallelPrimitives::finalize()
{
    // Plans belong to the library handle, so they are destroyed before it. A handle of 0 means
    // that plan was never created.
    if (_sInstance != nullptr)
    {
        if (_sInstance->_compactPlan != 0 && cudppDestroyPlan(_sInstance->_compactPlan) != CUDPP_SUCCESS)
        {
            std::printf("\nError cudppDestroyPlan() failed on compact plan.");
        }
        if (_sInstance->_sortPlan != 0 && cudppDestroyPlan(_sInstance->_sortPlan) != CUDPP_SUCCESS)
        {
            std::printf("\nError cudppDestroyPlan() failed on sort plan.");
        }
        if (cudppDestroy(_sInstance->_cudppLibrary) != CUDPP_SUCCESS)
        {
            std::printf("\nError destroying CUDPPP library.");
        }
        delete _sInstance;
    }
    // Cleared so that a later initialize() builds a fresh instance.
    _sInstance = nullptr;
}

bool LmDataParallelPrimitives::initializeCompactPlan(size_t pNbElements)
{
    return growPlan(_cudppLibrary, compactConfiguration(), pNbElements, _compactPlan, _compactPlanSize,
                    "\nError: cudppDestroyPlan() failed on compact plan.",
                    "\nError creating CUDPP compact plan.");
}

bool LmDataParallelPrimitives::initializeSortPlan(size_t pNbElements)
{
    return growPlan(_cudppLibrary, sortConfiguration(), pNbElements, _sortPlan, _sortPlanSize,
                    "\nError: cudppDestroyPlan() failed on sort plan.", "\nError creating CUDPP sort plan.");
}

// Needs a successful initializeCompactPlan() for at least pNbElements. The pointers are device
// memory, including the count of valid elements.
bool LmDataParallelPrimitives::compact(void* pOutput, size_t* pNbValidElements, const void* pInput,
                                       const unsigned int* pIsValid, size_t pNbElements)
{
    return cudppCompact(_compactPlan, pOutput, pNbValidElements, pInput, pIsValid, pNbElements) ==
           CUDPP_SUCCESS;
}

// Sorts in place on the device, and needs initializeSortPlan() for at least pNbElements first.
bool LmDataParallelPrimitives::sort(void* pKeys, void* pValues, size_t pNbElements)
{
    return cudppRadixSort(_sortPlan, pKeys, pValues, pNbElements) == CUDPP_SUCCESS;
}

} // namespace LmCompute
