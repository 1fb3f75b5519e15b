#include <Lumarith/SlUtils/LmTransferFunction.h>

#include <tests/support/LmOutputCapture.h>

#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

using SlUtils::LmTransferFunction;

// Texture of the kind an application's kernels sample the table through.
texture<float4, 1, cudaReadModeElementType> gTransferTexture;

// Reads the protected CUDA array of the table.
class ArrayReader : public LmTransferFunction
{
public:
    cudaArray_t array() const { return _dataArray; }
};

// Entry i of the fixture table: (i, 10 i, 100 i, 1 - i / 4).
float4 entry(int pIndex)
{
    return make_float4(float(pIndex), 10.0f * pIndex, 100.0f * pIndex, 1.0f - pIndex / 4.0f);
}

float4 mix(const float4& pA, const float4& pB, float pWeight)
{
    return make_float4(pA.x + pWeight * (pB.x - pA.x), pA.y + pWeight * (pB.y - pA.y),
                       pA.z + pWeight * (pB.z - pA.z), pA.w + pWeight * (pB.w - pA.w));
}

// The whole one-row array into pTable.
cudaError_t copyOut(cudaArray_const_t pArray, std::vector<float4>& pTable)
{
    const size_t bytes = pTable.size() * sizeof(float4);
    return cudaMemcpy2DFromArray(pTable.data(), bytes, pArray, 0, 0, bytes, 1, cudaMemcpyDeviceToHost);
}

void fill(LmTransferFunction& pFunction)
{
    for (unsigned int index = 0; index < pFunction.getResolution(); ++index)
    {
        pFunction.editData()[index] = entry(int(index));
    }
}

void expectFloat4(const float4& pActual, const float4& pExpected, const std::string& pWhat)
{
    EXPECT_FLOAT_EQ(pActual.x, pExpected.x) << pWhat;
    EXPECT_FLOAT_EQ(pActual.y, pExpected.y) << pWhat;
    EXPECT_FLOAT_EQ(pActual.z, pExpected.z) << pWhat;
    EXPECT_FLOAT_EQ(pActual.w, pExpected.w) << pWhat;
}

class LmTransferFunctionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        cudaUnbindTexture(gTransferTexture);
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
    }
};

TEST_F(LmTransferFunctionTest, CreateMakesAHostTableAndAOneDimensionalFloat4Array)
{
    ArrayReader function;
    EXPECT_EQ(function.getResolution(), 0u);
    EXPECT_EQ(function.getData(), nullptr);

    EXPECT_TRUE(function.create(256));
    EXPECT_EQ(function.getResolution(), 256u);
    EXPECT_NE(function.getData(), nullptr);
    EXPECT_EQ(function.getData(), function.editData());

    cudaChannelFormatDesc format = {};
    cudaExtent extent = {};
    ASSERT_EQ(cudaArrayGetInfo(&format, &extent, nullptr, function.array()), cudaSuccess);
    EXPECT_EQ(extent.width, 256u);
    EXPECT_LE(extent.height, 1u) << "one row";
    EXPECT_EQ(format.x, 32);
    EXPECT_EQ(format.y, 32);
    EXPECT_EQ(format.z, 32);
    EXPECT_EQ(format.w, 32);
    EXPECT_EQ(format.f, cudaChannelFormatKindFloat);
}

TEST_F(LmTransferFunctionTest, SecondCreateReleasesThePreviousArray)
{
    ArrayReader function;
    function.create(8);
    const cudaArray_t first = function.array();
    function.create(16);
    cudaExtent extent = {};
    ASSERT_EQ(cudaArrayGetInfo(nullptr, &extent, nullptr, function.array()), cudaSuccess);
    EXPECT_EQ(extent.width, 16u);
    EXPECT_EQ(function.getResolution(), 16u);
    // The new array may take the freed one's address; any other address must no longer be an array.
    if (first != function.array())
    {
        EXPECT_EQ(cudaArrayGetInfo(nullptr, &extent, nullptr, first), cudaErrorInvalidResourceHandle)
            << "the first array is freed";
    }
    cudaGetLastError();
}

TEST_F(LmTransferFunctionTest, UpdateCopiesTheTableIntoTheArray)
{
    ArrayReader function;
    function.create(4);
    fill(function);
    function.updateDeviceMemory();
    std::vector<float4> device(4);
    ASSERT_EQ(copyOut(function.array(), device), cudaSuccess);
    for (int index = 0; index < 4; ++index)
    {
        expectFloat4(device[index], entry(index), "entry " + std::to_string(index));
    }

    // A later edit reaches the device at the next update only.
    function.editData()[2] = make_float4(-1, -2, -3, -4);
    copyOut(function.array(), device);
    expectFloat4(device[2], entry(2), "before the update");
    function.updateDeviceMemory();
    copyOut(function.array(), device);
    expectFloat4(device[2], make_float4(-1, -2, -3, -4), "after the update");
}

TEST_F(LmTransferFunctionTest, BindingPrintsTheNameAndSetsTheSamplingState)
{
    LmTransferFunction function;
    function.create(4);
    fill(function);
    function.updateDeviceMemory();
    LmTest::LmOutputCapture capture;
    function.bindToTextureReference(&gTransferTexture, "transferFunctionTexture", true, cudaFilterModeLinear,
                                    cudaAddressModeClamp);
    capture.stop();
    EXPECT_EQ(capture.out(), "bindToTextureReference : transferFunctionTexture\n");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(gTransferTexture.normalized, 1);
    EXPECT_EQ(gTransferTexture.filterMode, cudaFilterModeLinear);
    for (int dimension = 0; dimension < 3; ++dimension)
    {
        EXPECT_EQ(gTransferTexture.addressMode[dimension], cudaAddressModeClamp) << "dimension " << dimension;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

struct SampleCase
{
    bool normalized;
    cudaTextureFilterMode filter;
    cudaTextureAddressMode address;
    float coordinate;
    float4 expected;
};

TEST_F(LmTransferFunctionTest, KernelsSampleTheBoundTableAsConfigured)
{
    // Four entries: texel i covers [i, i + 1), or [i / 4, (i + 1) / 4) when normalised. Linear
    // weights are chosen exact in the 8-bit fraction of device filtering.
    const float4 e0 = entry(0), e1 = entry(1), e2 = entry(2), e3 = entry(3);
    const SampleCase cases[] = {
        {false, cudaFilterModePoint, cudaAddressModeClamp, 2.7f, e2},
        {false, cudaFilterModePoint, cudaAddressModeClamp, -3.0f, e0},
        {false, cudaFilterModePoint, cudaAddressModeClamp, 9.0f, e3},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 1.5f, e1},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 2.0f, mix(e1, e2, 0.5f)},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 1.75f, mix(e1, e2, 0.25f)},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 0.25f, e0},
        {true, cudaFilterModePoint, cudaAddressModeClamp, 0.3f, e1},
        {true, cudaFilterModePoint, cudaAddressModeClamp, 1.5f, e3},
        {true, cudaFilterModePoint, cudaAddressModeWrap, 1.25f, e1},
        {true, cudaFilterModePoint, cudaAddressModeWrap, -0.25f, e3},
        {true, cudaFilterModeLinear, cudaAddressModeClamp, 0.5f, mix(e1, e2, 0.5f)},
        {true, cudaFilterModeLinear, cudaAddressModeClamp, 0.0f, e0},
        {true, cudaFilterModeLinear, cudaAddressModeWrap, 0.0f, mix(e3, e0, 0.5f)},
        {true, cudaFilterModeLinear, cudaAddressModeWrap, 1.3125f, mix(e0, e1, 0.75f)},
    };
    LmTransferFunction function;
    function.create(4);
    fill(function);
    function.updateDeviceMemory();
    for (const SampleCase& sample : cases)
    {
        LmTest::LmOutputCapture quiet;
        function.bindToTextureReference(&gTransferTexture, "t", sample.normalized, sample.filter,
                                        sample.address);
        quiet.stop();
        const std::string what = std::string(sample.normalized ? "normalised " : "") +
                                 (sample.filter == cudaFilterModePoint ? "point " : "linear ") +
                                 (sample.address == cudaAddressModeClamp ? "clamp " : "wrap ") + "at " +
                                 std::to_string(sample.coordinate);
        expectFloat4(tex1D(gTransferTexture, sample.coordinate), sample.expected, what);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmTransferFunctionTest, FilenameIsOnlyStored)
{
    LmTransferFunction function;
    EXPECT_EQ(function.getFilename(), "");
    function.setFilename("does/not/exist.tf");
    EXPECT_EQ(function.getFilename(), "does/not/exist.tf");
}

TEST_F(LmTransferFunctionTest, DestroyingAnUncreatedFunctionDoesNotFail)
{
    LmTest::LmOutputCapture capture;
    {
        LmTransferFunction function;
    }
    capture.stop();
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

using LmTransferFunctionDeathTest = LmTransferFunctionTest;

// The CUDA error check names this file of the library and the error text.
std::string cudaErrorPattern(cudaError_t pError)
{
    return std::string("\nCuda error :\n\t- file : '.*LmTransferFunction.cpp' \n\t- line [0-9]+ : ") +
           cudaGetErrorString(pError);
}

TEST_F(LmTransferFunctionDeathTest, FailedCudaCallsEndTheProcess)
{
    EXPECT_EXIT(
        {
            LmCudaHost::failCall("cudaMallocArray", 1, cudaErrorMemoryAllocation);
            LmTransferFunction function;
            function.create(16);
        },
        ::testing::ExitedWithCode(1), cudaErrorPattern(cudaErrorMemoryAllocation));
    EXPECT_EXIT(
        {
            LmTransferFunction function;
            function.create(16);
            int notATexture = 0;
            function.bindToTextureReference(&notATexture, "notATexture", false, cudaFilterModePoint,
                                            cudaAddressModeClamp);
        },
        ::testing::ExitedWithCode(1),
        "\nCuda error :\n\t- file : '.*LmTransferFunction.cpp' \n\t- line [0-9]+ : ");
    EXPECT_EXIT(
        {
            LmTransferFunction function;
            function.create(16);
            LmCudaHost::failCall("cudaBindTextureToArray", 1, cudaErrorInvalidChannelDescriptor);
            function.bindToTextureReference(&gTransferTexture, "t", false, cudaFilterModePoint,
                                            cudaAddressModeClamp);
        },
        ::testing::ExitedWithCode(1), cudaErrorPattern(cudaErrorInvalidChannelDescriptor));
    EXPECT_EXIT(
        {
            LmCudaHost::failCall("cudaFreeArray", 1, cudaErrorInvalidResourceHandle);
            LmTransferFunction function;
            function.create(16);
        },
        ::testing::ExitedWithCode(1), cudaErrorPattern(cudaErrorInvalidResourceHandle));
}

// Lets the process map at most pBytes more than it has mapped now, so a larger allocation fails on any
// machine.
void limitAddressSpace(size_t pBytes)
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
    {
        std::exit(2);
    }
    std::fclose(statm);
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + pBytes;
    const rlimit space = {limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0)
    {
        std::exit(3);
    }
}

// The host table of the largest resolution takes 64 GiB; when it cannot be had, the object is as empty as a
// new one (an earlier table released too), the caller gets false and a message, and nothing is thrown.
TEST_F(LmTransferFunctionDeathTest, ATableThatCannotBeAllocatedLeavesAnEmptyObject)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process when an allocation fails";
#endif
    EXPECT_EXIT(
        {
            limitAddressSpace(size_t(1) << 30);
            LmTransferFunction function;
            function.create(16);
            const bool created = function.create(0xffffffffu);
            std::fprintf(stderr, "created %d, resolution %u, table %s\n", created ? 1 : 0,
                         function.getResolution(), function.getData() == nullptr ? "none" : "kept");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("LmTransferFunction::create : cannot allocate a table of "
                                              "4294967295 entries (68719476720 bytes)\n"),
                         ::testing::EndsWith("created 0, resolution 0, table none\n")));
}

#ifndef NDEBUG
TEST_F(LmTransferFunctionDeathTest, ZeroResolutionIsACallerError)
{
    LmTransferFunction function;
    EXPECT_DEATH(function.create(0), "pResolution != 0");
}
#endif

} // namespace
