#include "Implementation/LmCudaHostErrors.h"

#include <LmCudaHostControl.h>
#include <LmHostFaultSchedule.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <cstring>

namespace
{

struct ErrorText
{
    const char* name;
    const char* text;
};

// Indexed by the cudaError value.
const ErrorText cErrorTexts[] = {
    {"cudaSuccess", "no error"},
    {"cudaErrorInvalidValue", "invalid argument"},
    {"cudaErrorMemoryAllocation", "out of memory"},
    {"cudaErrorInitializationError", "initialization error"},
    {"cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {"cudaErrorInvalidDevice", "invalid device ordinal"},
    {"cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {"cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {"cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {"cudaErrorInvalidChannelDescriptor", "invalid channel descriptor"},
    {"cudaErrorInvalidTexture", "invalid texture reference"},
    {"cudaErrorInvalidTextureBinding", "texture is not bound to an array"},
    {"cudaErrorInvalidSymbol", "invalid device symbol"},
    {"cudaErrorNotReady", "device not ready"},
    {"cudaErrorLaunchFailure", "unspecified launch failure"},
    {"cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
    {"cudaErrorIllegalAddress", "an illegal memory access was encountered"},
    {"cudaErrorMisalignedAddress", "misaligned address"},
    {"cudaErrorIllegalInstruction", "an illegal instruction was encountered"},
    {"cudaErrorHardwareStackError", "hardware stack error"},
    {"cudaErrorAssert", "device-side assert triggered"},
    {"cudaErrorNotMapped", "resource not mapped"},
    {"cudaErrorAlreadyMapped", "resource already mapped"},
    {"cudaErrorNotMappedAsPointer", "resource not mapped as pointer"},
    {"cudaErrorNotMappedAsArray", "resource not mapped as array"},
    {"cudaErrorInvalidGraphicsContext", "invalid OpenGL or DirectX context"},
    {"cudaErrorNotSupported", "operation not available in the host emulation of the CUDA runtime"},
    {"cudaErrorUnknown", "unknown error"},
};
const int cErrorCount = int(sizeof(cErrorTexts) / sizeof(cErrorTexts[0]));
static_assert(cErrorCount == cudaErrorUnknown + 1, "one text per error code");

// The runtime names an unknown code with the same text it describes it with.
const ErrorText cUnrecognisedError = {"unrecognized error code", "unrecognized error code"};

const ErrorText& errorText(cudaError_t pError)
{
    int index = int(pError);
    return index >= 0 && index < cErrorCount ? cErrorTexts[index] : cUnrecognisedError;
}

thread_local cudaError_t tPendingError = cudaSuccess;
std::atomic<int> gStickyError{cudaSuccess};

bool isSticky(cudaError_t pError)
{
    return pError >= cudaErrorLaunchFailure && pError <= cudaErrorAssert;
}

// Calls that answer from what the runtime knows without the device, so a faulted device does not stop them.
bool worksOnFaultedDevice(const char* pFunction)
{
    const char* const cNames[] = {"cudaGetDeviceCount", "cudaGetDeviceProperties", "cudaGetDevice",
                                  "cudaDeviceReset"};
    for (const char* name : cNames)
    {
        if (std::strcmp(name, pFunction) == 0)
        {
            return true;
        }
    }
    return false;
}

LmCudaHost::LmHostFaultSchedule& faultSchedule()
{
    static LmCudaHost::LmHostFaultSchedule* schedule = new LmCudaHost::LmHostFaultSchedule;
    return *schedule;
}

} // namespace

namespace LmCudaHost
{

cudaError_t scheduledFailure(const char* pFunction)
{
    const cudaError_t sticky = cudaError_t(gStickyError.load());
    if (sticky != cudaSuccess && !worksOnFaultedDevice(pFunction))
    {
        return sticky;
    }
    int code = cudaSuccess;
    if (!faultSchedule().isFailureDue(pFunction, &code))
    {
        return cudaSuccess;
    }
    if (isSticky(cudaError_t(code)))
    {
        int expected = cudaSuccess;
        gStickyError.compare_exchange_strong(expected, code);
    }
    return cudaError_t(code);
}

cudaError_t record(cudaError_t pError)
{
    if (pError != cudaSuccess && pError != cudaErrorNotReady)
    {
        tPendingError = pError;
    }
    return pError;
}

void faultDevice(cudaError_t pFault)
{
    if (isSticky(pFault))
    {
        int expected = cudaSuccess;
        gStickyError.compare_exchange_strong(expected, pFault);
    }
    record(pFault);
}

void clearPendingError()
{
    gStickyError = cudaSuccess;
    tPendingError = cudaSuccess;
}

void failCall(const std::string& pFunction, unsigned int pNth, cudaError_t pError)
{
    faultSchedule().schedule(pFunction, pNth, int(pError));
}

void clearFailedCalls()
{
    faultSchedule().clear();
}

} // namespace LmCudaHost

const char* cudaGetErrorString(cudaError_t error)
{
    return errorText(error).text;
}

const char* cudaGetErrorName(cudaError_t error)
{
    return errorText(error).name;
}

// A sticky error cannot be cleared by reading it: it stays until the device is reset.
cudaError_t cudaGetLastError(void)
{
    cudaError_t error = tPendingError;
    tPendingError = cudaSuccess;
    const cudaError_t sticky = cudaError_t(gStickyError.load());
    return sticky != cudaSuccess ? sticky : error;
}

cudaError_t cudaPeekAtLastError(void)
{
    const cudaError_t sticky = cudaError_t(gStickyError.load());
    return sticky != cudaSuccess ? sticky : tPendingError;
}
