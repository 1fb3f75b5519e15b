#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{

texture<float4, 1, cudaReadModeElementType> gTransferTexture;

class LmCudaHostTexturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _desc = cudaCreateChannelDesc<float4>();
        ASSERT_EQ(cudaMallocArray(&_array, &_desc, 4, 1, 0), cudaSuccess);
        // Texel i holds (i, 10 i, 100 i, 1) so every channel shows the filtering.
        std::vector<float4> table;
        for (int i = 0; i < 4; ++i)
        {
            table.push_back(make_float4(float(i), 10.0f * float(i), 100.0f * float(i), 1.0f));
        }
        ASSERT_EQ(cudaMemcpyToArray(_array, 0, 0, table.data(), table.size() * sizeof(float4),
                                    cudaMemcpyHostToDevice),
                  cudaSuccess);
    }

    void TearDown() override
    {
        cudaUnbindTexture(gTransferTexture);
        EXPECT_EQ(cudaFreeArray(_array), cudaSuccess);
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
    }

    // Binds the array the way a transfer function does: through the reference of the symbol.
    void bind(bool pNormalized, cudaTextureFilterMode pFilter, cudaTextureAddressMode pAddress)
    {
        const textureReference* constReference = nullptr;
        ASSERT_EQ(cudaGetTextureReference(&constReference, &gTransferTexture), cudaSuccess);
        textureReference* reference = const_cast<textureReference*>(constReference);
        reference->normalized = pNormalized;
        reference->filterMode = pFilter;
        reference->addressMode[0] = pAddress;
        reference->addressMode[1] = pAddress;
        reference->addressMode[2] = pAddress;
        ASSERT_EQ(cudaBindTextureToArray(reference, _array, &_desc), cudaSuccess);
    }

    cudaChannelFormatDesc _desc{};
    cudaArray_t _array = nullptr;
};

struct SampleCase
{
    bool normalized;
    cudaTextureFilterMode filter;
    cudaTextureAddressMode address;
    float coordinate;
    float expected; // the x channel; y and z follow as 10 and 100 times it
};

TEST_F(LmCudaHostTexturesTest, SamplesFollowFilterNormalisationAndAddressing)
{
    const SampleCase cases[] = {
        {false, cudaFilterModePoint, cudaAddressModeClamp, 0.0f, 0.0f},
        {false, cudaFilterModePoint, cudaAddressModeClamp, 2.7f, 2.0f},
        {false, cudaFilterModePoint, cudaAddressModeClamp, -5.0f, 0.0f},
        {false, cudaFilterModePoint, cudaAddressModeClamp, 9.0f, 3.0f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 0.5f, 0.0f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 1.0f, 0.5f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 2.25f, 1.75f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 0.0f, 0.0f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 4.0f, 3.0f},
        // Wrap repeats normalised coordinates only; unnormalised ones clamp.
        {false, cudaFilterModePoint, cudaAddressModeWrap, 5.0f, 3.0f},
        {true, cudaFilterModePoint, cudaAddressModeClamp, 0.6f, 2.0f},
        {true, cudaFilterModePoint, cudaAddressModeClamp, 1.2f, 3.0f},
        {true, cudaFilterModePoint, cudaAddressModeWrap, 1.3f, 1.0f},
        {true, cudaFilterModePoint, cudaAddressModeWrap, -0.1f, 3.0f},
        {true, cudaFilterModeLinear, cudaAddressModeWrap, 0.0f, 1.5f},
        {true, cudaFilterModeLinear, cudaAddressModeWrap, 0.125f, 0.0f},
        {true, cudaFilterModeLinear, cudaAddressModeClamp, 0.0f, 0.0f},
        {true, cudaFilterModeLinear, cudaAddressModeClamp, 0.5f, 1.5f},
        {true, cudaFilterModePoint, cudaAddressModeMirror, 1.1f, 3.0f},
        {true, cudaFilterModePoint, cudaAddressModeMirror, 1.3f, 2.0f},
        {true, cudaFilterModePoint, cudaAddressModeBorder, 1.5f, 0.0f},
        // Coordinates far beyond the texel range still clamp to the nearer end.
        {true, cudaFilterModePoint, cudaAddressModeClamp, 1e30f, 3.0f},
        {false, cudaFilterModeLinear, cudaAddressModeClamp, 1e30f, 3.0f},
        {true, cudaFilterModePoint, cudaAddressModeClamp, -1e30f, 0.0f},
        {false, cudaFilterModePoint, cudaAddressModeClamp, std::numeric_limits<float>::infinity(), 3.0f},
    };
    for (const SampleCase& sample : cases)
    {
        SCOPED_TRACE("normalized " + std::to_string(sample.normalized) + " filter " +
                     std::to_string(sample.filter) + " address " + std::to_string(sample.address) + " at " +
                     std::to_string(sample.coordinate));
        bind(sample.normalized, sample.filter, sample.address);
        float4 value = tex1D(gTransferTexture, sample.coordinate);
        EXPECT_FLOAT_EQ(value.x, sample.expected);
        EXPECT_FLOAT_EQ(value.y, 10.0f * sample.expected);
        EXPECT_FLOAT_EQ(value.z, 100.0f * sample.expected);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

TEST_F(LmCudaHostTexturesTest, BindingRecordsTheFormatAndArraysReportTheirShape)
{
    bind(true, cudaFilterModeLinear, cudaAddressModeClamp);
    EXPECT_EQ(gTransferTexture.channelDesc.x, 32);
    EXPECT_EQ(gTransferTexture.channelDesc.w, 32);
    EXPECT_EQ(gTransferTexture.channelDesc.f, cudaChannelFormatKindFloat);

    cudaChannelFormatDesc desc{};
    cudaExtent extent{};
    unsigned int flags = 9;
    ASSERT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, _array), cudaSuccess);
    EXPECT_EQ(desc.x, 32);
    EXPECT_EQ(desc.y, 32);
    EXPECT_EQ(extent.width, 4u);
    EXPECT_EQ(extent.height, 1u);
    EXPECT_EQ(flags, 0u);

    std::vector<float4> back(4);
    ASSERT_EQ(cudaMemcpyFromArray(back.data(), _array, 0, 0, 4 * sizeof(float4), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_FLOAT_EQ(back[3].z, 300.0f);
}

TEST_F(LmCudaHostTexturesTest, UnknownSymbolsAndUnboundTexturesFail)
{
    const textureReference* reference = nullptr;
    textureReference notASymbol{};
    EXPECT_EQ(cudaGetTextureReference(&reference, &notASymbol), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaGetTextureReference(nullptr, &gTransferTexture), cudaErrorInvalidValue);
    EXPECT_EQ(cudaBindTextureToArray(&notASymbol, _array, &_desc), cudaErrorInvalidTexture);

    float4 value = tex1D(gTransferTexture, 0.0f);
    EXPECT_FLOAT_EQ(value.w, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidTextureBinding);
}

TEST_F(LmCudaHostTexturesTest, BindingChecksArrayAndFormat)
{
    cudaChannelFormatDesc single = cudaCreateChannelDesc<float>();
    EXPECT_EQ(cudaBindTextureToArray(&gTransferTexture, _array, &single), cudaErrorInvalidChannelDescriptor);
    EXPECT_EQ(cudaBindTextureToArray(&gTransferTexture, _array, nullptr), cudaErrorInvalidValue);
    int notAnArray = 0;
    EXPECT_EQ(cudaBindTextureToArray(&gTransferTexture, reinterpret_cast<cudaArray_t>(&notAnArray), &_desc),
              cudaErrorInvalidResourceHandle);

    // A float array binds, but a float4 fetch cannot read it.
    cudaArray_t floats = nullptr;
    ASSERT_EQ(cudaMallocArray(&floats, &single, 8), cudaSuccess);
    ASSERT_EQ(cudaBindTextureToArray(gTransferTexture, floats), cudaSuccess);
    tex1D(gTransferTexture, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidChannelDescriptor);
    EXPECT_EQ(cudaFreeArray(floats), cudaSuccess);
}

TEST_F(LmCudaHostTexturesTest, FreeingTheArrayUnbindsItsTextures)
{
    bind(false, cudaFilterModePoint, cudaAddressModeClamp);
    ASSERT_EQ(cudaFreeArray(_array), cudaSuccess);
    tex1D(gTransferTexture, 1.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidTextureBinding);
    EXPECT_EQ(cudaFreeArray(_array), cudaErrorInvalidResourceHandle);
    _array = nullptr;
}

TEST_F(LmCudaHostTexturesTest, ArrayCallsCheckTheirArguments)
{
    cudaArray_t array = nullptr;
    cudaChannelFormatDesc gap = cudaCreateChannelDesc(32, 0, 32, 0, cudaChannelFormatKindFloat);
    cudaChannelFormatDesc odd = cudaCreateChannelDesc(24, 0, 0, 0, cudaChannelFormatKindUnsigned);
    EXPECT_EQ(cudaMallocArray(&array, &gap, 4), cudaErrorInvalidChannelDescriptor);
    EXPECT_EQ(cudaMallocArray(&array, &odd, 4), cudaErrorInvalidChannelDescriptor);
    EXPECT_EQ(cudaMallocArray(&array, &_desc, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(nullptr, &_desc, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(&array, &_desc, size_t(1) << 62), cudaErrorMemoryAllocation);
    EXPECT_EQ(array, nullptr);

    float4 texels[5] = {};
    EXPECT_EQ(cudaMemcpyToArray(_array, 0, 0, texels, sizeof(texels), cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(
        cudaMemcpyToArray(_array, sizeof(float4), 0, texels, 4 * sizeof(float4), cudaMemcpyHostToDevice),
        cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToArray(_array, 0, 0, texels, sizeof(float4), cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpyToArray(_array, 0, 0, texels, sizeof(float4), cudaMemcpyDeviceToDevice),
              cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaMemcpyToArray(_array, 0, 0, nullptr, sizeof(float4), cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToArray(nullptr, 0, 0, texels, sizeof(float4), cudaMemcpyHostToDevice),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
}

TEST_F(LmCudaHostTexturesTest, ScheduledFailureOfTheTextureLookup)
{
    LmCudaHost::failCall("cudaGetTextureReference", 1, cudaErrorInvalidTexture);
    const textureReference* reference = nullptr;
    EXPECT_EQ(cudaGetTextureReference(&reference, &gTransferTexture), cudaErrorInvalidTexture);
    EXPECT_EQ(reference, nullptr);
    EXPECT_EQ(cudaGetTextureReference(&reference, &gTransferTexture), cudaSuccess);
    EXPECT_EQ(reference, &gTransferTexture);
}

} // namespace
