#include <Lumarith/SlPerfMon/LmDeviceSelection.h>

#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>

namespace SlPerfMon
{

namespace
{

// The version an emulation device reports; it counts as one core per multiprocessor.
constexpr int cEmulationVersion = 9999;

struct CoresOfVersion
{
    int major;
    int minor;
    int cores;
};

const CoresOfVersion cCoresPerVersion[] = {{2, 0, 32},  {2, 1, 48},  {3, 0, 192}, {3, 2, 192},
                                           {3, 5, 192}, {3, 7, 192}, {5, 0, 128}, {5, 2, 128}};

// A failed runtime call: named with its source text, then the device is reset and the process ends.
void exitOnCudaError(cudaError_t pError, const char* pCall, const char* pFile, int pLine)
{
    if (pError == cudaSuccess)
    {
        return;
    }
    std::fprintf(stderr, "CUDA error at %s:%d code=%d(%s) \"%s\" \n", pFile, pLine, static_cast<int>(pError),
                 cudaGetErrorName(pError), pCall);
    std::fflush(stderr);
    cudaDeviceReset();
    std::exit(1);
}

#define LM_EXIT_ON_CUDA_ERROR(pCall) exitOnCudaError((pCall), #pCall, __FILE__, __LINE__)

void exitWith(const char* pMessage)
{
    std::fputs(pMessage, stderr);
    std::fflush(stderr);
    std::exit(1);
}

cudaDeviceProp deviceProperties(int pDevice)
{
    cudaDeviceProp properties{};
    cudaGetDeviceProperties(&properties, pDevice);
    return properties;
}

bool isProhibited(const cudaDeviceProp& pProperties)
{
    return pProperties.computeMode == cudaComputeModeProhibited;
}

} // namespace

int coresPerMultiprocessor(int pMajor, int pMinor)
{
    for (const CoresOfVersion& entry : cCoresPerVersion)
    {
        if (entry.major == pMajor && entry.minor == pMinor)
        {
            return entry.cores;
        }
    }
    const int fallback = 128;
    std::printf("MapSMtoCores for SM %d.%d is undefined.  Default to use %d Cores/SM\n", pMajor, pMinor,
                fallback);
    std::fflush(stdout);
    return fallback;
}

int gpuGetMaxGflopsDeviceId()
{
    int deviceCount = 0;
    LM_EXIT_ON_CUDA_ERROR(cudaGetDeviceCount(&deviceCount));
    if (deviceCount == 0)
    {
        exitWith("gpuGetMaxGflopsDeviceId() CUDA error: no devices supporting CUDA.\n");
    }

    int newestMajor = 0;
    int prohibitedCount = 0;
    for (int device = 0; device < deviceCount; ++device)
    {
        const cudaDeviceProp properties = deviceProperties(device);
        if (isProhibited(properties))
        {
            ++prohibitedCount;
        }
        else if (properties.major > newestMajor && properties.major < cEmulationVersion)
        {
            newestMajor = properties.major;
        }
    }
    if (prohibitedCount == deviceCount)
    {
        exitWith("gpuGetMaxGflopsDeviceId() CUDA error: all devices have compute mode prohibited.\n");
    }

    // 64 bits: multiprocessors x cores x kHz of a large device passes 2^31.
    unsigned long long bestThroughput = 0;
    int bestDevice = 0;
    for (int device = 0; device < deviceCount; ++device)
    {
        const cudaDeviceProp properties = deviceProperties(device);
        if (isProhibited(properties))
        {
            continue;
        }
        const bool emulation = properties.major == cEmulationVersion && properties.minor == cEmulationVersion;
        const int cores = emulation ? 1 : coresPerMultiprocessor(properties.major, properties.minor);
        const unsigned long long throughput =
            static_cast<unsigned long long>(properties.multiProcessorCount) *
            static_cast<unsigned long long>(cores) * static_cast<unsigned long long>(properties.clockRate);
        const bool eligible = newestMajor < 3 || properties.major == newestMajor;
        if (eligible && throughput > bestThroughput)
        {
            bestThroughput = throughput;
            bestDevice = device;
        }
    }
    return bestDevice;
}

} // namespace SlPerfMon
