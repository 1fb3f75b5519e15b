// The performance monitor's two device constants as an application reaches them: host variables of the
// library under the host emulation of the runtime; against the CUDA toolkit, constants of the library's
// device module that host code reaches through the runtime's symbol calls.

#include <Lumarith/SlPerfMon/LmKernelTimersArray.h>

#include <tests/support/LmCudaDevice.h>

#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#if defined(CUDART_VERSION)
#include <dlfcn.h>
#endif

namespace
{

TEST(LmKernelTimersArrayTest, TheConstantsHaveTheLayoutKernelsIndexThemBy)
{
    EXPECT_EQ(sizeof(SlPerfMon::k_timersArray), 40u);
    EXPECT_EQ(sizeof(SlPerfMon::k_timersMask), 8u);
    EXPECT_EQ(offsetof(SlPerfMon::LmKernelTimersArray, resolution), 8u);
    EXPECT_EQ(offsetof(SlPerfMon::LmKernelTimersArray, pitch), 24u);
    EXPECT_EQ(offsetof(SlPerfMon::LmKernelTimersArray, options), 32u);
}

} // namespace

#if defined(CUDART_VERSION)

namespace
{

// A device variable as the runtime learns it when the module that holds it is loaded.
struct LmRegisteredVariable
{
    const void* hostVariable;
    std::string deviceName;
    size_t size;
    int constant;
};

std::vector<LmRegisteredVariable>& registeredVariables()
{
    static std::vector<LmRegisteredVariable>* variables = new std::vector<LmRegisteredVariable>;
    return *variables;
}

const LmRegisteredVariable* registration(const void* pHostVariable)
{
    for (const LmRegisteredVariable& variable : registeredVariables())
    {
        if (variable.hostVariable == pHostVariable)
        {
            return &variable;
        }
    }
    return nullptr;
}

} // namespace

// Device modules tell the runtime of their variables through this entry point of the runtime when their
// library is loaded, before main. The program's own definition comes first in the search for it, so it
// sees every registration, and hands each on to the runtime's. It is exported for the library to find.
extern "C" __attribute__((visibility("default"))) void
__cudaRegisterVar(void** pModule, char* pHostVariable, char* pDeviceAddress, const char* pDeviceName,
                  int pExternal, size_t pSize, int pConstant, int pGlobal)
{
    registeredVariables().push_back({pHostVariable, pDeviceName, pSize, pConstant});
    using Register = void (*)(void**, char*, char*, const char*, int, size_t, int, int);
    static const Register runtime = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cudaRegisterVar"));
    if (runtime != nullptr)
    {
        runtime(pModule, pHostVariable, pDeviceAddress, pDeviceName, pExternal, pSize, pConstant, pGlobal);
    }
}

namespace
{

// Seen without a device too: the library's module registers both names as constants of their sizes,
// under the host variables that applications name.
TEST(LmKernelTimersArrayTest, TheLibrarysDeviceModuleRegistersBothAsConstants)
{
    const struct
    {
        const void* hostVariable;
        const char* deviceName;
        size_t size;
    } constants[] = {
        {&SlPerfMon::k_timersArray, "_ZN9SlPerfMon13k_timersArrayE", 40},
        {&SlPerfMon::k_timersMask, "_ZN9SlPerfMon12k_timersMaskE", 8},
    };
    for (const auto& expected : constants)
    {
        SCOPED_TRACE(expected.deviceName);
        const LmRegisteredVariable* registered = registration(expected.hostVariable);
        ASSERT_NE(registered, nullptr) << "not a variable of a device module";
        EXPECT_EQ(registered->deviceName, expected.deviceName);
        EXPECT_EQ(registered->size, expected.size);
        EXPECT_EQ(registered->constant, 1);
    }
}

TEST(LmKernelTimersArrayTest, HostCodeWritesAndReadsThemThroughTheSymbolCalls)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE();
    size_t size = 0;
    ASSERT_EQ(cudaGetSymbolSize(&size, &SlPerfMon::k_timersArray), cudaSuccess);
    EXPECT_EQ(size, 40u);
    ASSERT_EQ(cudaGetSymbolSize(&size, &SlPerfMon::k_timersMask), cudaSuccess);
    EXPECT_EQ(size, 8u);
    void* address = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&address, &SlPerfMon::k_timersArray), cudaSuccess);
    EXPECT_NE(address, nullptr);

    SlPerfMon::LmKernelTimersArray written{};
    written.resolution[0] = 800;
    written.resolution[1] = 600;
    written.resolution[2] = 8;
    written.pitch = 6400;
    ASSERT_EQ(cudaMemcpyToSymbol(&SlPerfMon::k_timersArray, &written, sizeof written), cudaSuccess);
    SlPerfMon::LmKernelTimersArray read{};
    ASSERT_EQ(cudaMemcpyFromSymbol(&read, &SlPerfMon::k_timersArray, sizeof read), cudaSuccess);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
}

} // namespace

#endif
