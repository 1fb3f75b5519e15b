#include "LmCudaHostErrors.h"

#include <LmCudaHostControl.h>
#include <LmHostFaultSchedule.h>
#include <cuda_runtime_api.h>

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

const ErrorText cUnrecognisedError = {"cudaErrorUnrecognized", "unrecognized error code"};

const ErrorText& errorText(cudaError_t pError)
{
    int index = int(pError);
    return index >= 0 && index < cErrorCount ? cErrorTexts[index] : cUnrecognisedError;
}

cudaError_t& pendingError()
{
    static cudaError_t error = cudaSuccess;
    return error;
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
    int code = cudaSuccess;
    return faultSchedule().isFailureDue(pFunction, &code) ? cudaError_t(code) : cudaSuccess;
}

cudaError_t record(cudaError_t pError)
{
    if (pError != cudaSuccess)
    {
        pendingError() = pError;
    }
    return pError;
}

void clearPendingError()
{
    pendingError() = cudaSuccess;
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

cudaError_t cudaGetLastError(void)
{
    cudaError_t error = pendingError();
    pendingError() = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError(void)
{
    return pendingError();
}
