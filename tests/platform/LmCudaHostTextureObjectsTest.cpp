// Texture and surface objects on arrays and the two-dimensional array copies, as host code
// written as a kernel uses them.

#include <LmCudaHostControl.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Wraps an array handle in a zeroed descriptor, where resType selects the array member of the
// union. The handle is not checked, which lets tests pass an address that was never an array.
cudaResourceDesc arrayResource(cudaArray_t pArray)
{
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = pArray;
    return resource;
}

// Builds a descriptor with the same address mode on all three axes. Fields not set here stay zero,
// the border colour included, so a test that samples the border must set its own.
cudaTextureDesc textureDesc(cudaTextureFilterMode pFilter, cudaTextureAddressMode pAddress,
                            bool pNormalizedCoords, cudaTextureReadMode pRead = cudaReadModeElementType)
{
    cudaTextureDesc desc{};
    desc.addressMode[0] = pAddress;
    desc.addressMode[1] = pAddress;
    desc.addressMode[2] = pAddress;
    desc.filterMode = pFilter;
    desc.readMode = pRead;
    desc.normalizedCoords = pNormalizedCoords ? 1 : 0;
    return desc;
}

// Keeps the handles its helpers create and releases them after each test. A test that creates an
// object directly has to destroy it itself.
class LmCudaHostTextureObjectsTest : public ::testing::Test
{
protected:
    // Objects go before the arrays they refer to. The results are ignored because a test that
    // reset the device leaves dead handles in these lists; the errors this raises are cleared at
    // the end, so the next test starts clean.
    void TearDown() override
    {
        for (cudaTextureObject_t texture : _textures)
        {
            cudaDestroyTextureObject(texture);
        }
        for (cudaSurfaceObject_t surface : _surfaces)
        {
            cudaDestroySurfaceObject(surface);
        }
        for (cudaArray_t array : _arrays)
        {
            cudaFreeArray(array);
        }
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
    }

    // Creates an array, fills it from pTexels row by row and registers it for teardown. A height
    // of 0 asks for a one-dimensional array, which is still copied as one row. Failures are
    // recorded by EXPECT and do not stop the test.
    template <class T>
    cudaArray_t makeArray(cudaChannelFormatDesc pDesc, size_t pWidth, size_t pHeight,
                          const std::vector<T>& pTexels, unsigned int pFlags = 0)
    {
        cudaArray_t array = nullptr;
        EXPECT_EQ(cudaMallocArray(&array, &pDesc, pWidth, pHeight, pFlags), cudaSuccess);
        _arrays.push_back(array);
        // The width cancels out, leaving the texel bytes divided by the number of rows: for four
        // floats in a 2 x 2 array, 2 * 4 * 4 / (2 * 2) = 8 bytes a row. The width must not be 0,
        // since it is part of the divisor.
        const size_t rowBytes = pWidth * sizeof(T) * pTexels.size() / (pWidth * (pHeight == 0 ? 1 : pHeight));
        EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, pTexels.data(), rowBytes, rowBytes,
                                      pHeight == 0 ? 1 : pHeight, cudaMemcpyHostToDevice),
                  cudaSuccess);
        return array;
    }

    // Creates a texture without a resource view and registers it for teardown. If creation fails,
    // the handle is still returned, so a later fetch may fail as well as the expectation here.
    cudaTextureObject_t makeTexture(cudaArray_t pArray, const cudaTextureDesc& pDesc)
    {
        cudaResourceDesc resource = arrayResource(pArray);
        cudaTextureObject_t texture = 0;
        EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &pDesc, nullptr), cudaSuccess);
        _textures.push_back(texture);
        return texture;
    }

    // The array must have been made with cudaArraySurfaceLoadStore; without that flag creation is
    // refused and the expectation here fails.
    cudaSurfaceObject_t makeSurface(cudaArray_t pArray)
    {
        cudaResourceDesc resource = arrayResource(pArray);
        cudaSurfaceObject_t surface = 0;
        EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaSuccess);
        _surfaces.push_back(surface);
        return surface;
    }

    std::vector<cudaArray_t> _arrays;
    std::vector<cudaTextureObject_t> _textures;
    std::vector<cudaSurfaceObject_t> _surfaces;
};

// A 2 x 2 float array: row 0 holds 0 and 10, row 1 holds 20 and 30.
const std::vector<float> cQuad = {0.0f, 10.0f, 20.0f, 30.0f};

// One fetch from the 2 x 2 array cQuad and the value it must give. The name is only used to label
// a failure.
struct FetchCase
{
    const char* name;
    cudaTextureFilterMode filter;
    cudaTextureAddressMode address;
    bool normalizedCoords;
    // In texels, texel i covers i up to i + 1 with its centre at i + 0.5. With normalizedCoords
    // set, 0 to 1 spans the whole array, so 0.75 is 1.5 texels here.
    float x;
    float y;
    float expected;
};

TEST_F(LmCudaHostTextureObjectsTest, FloatFetchesFilterAndAddressAsTheDevice)
{
    // Linear filtering weighs by the distance from texel centres. At x 0.75 the fraction is 0.25,
    // giving 0 * 0.75 + 10 * 0.25 = 2.5. At (1.0, 0.75) the rows give 5 and 25, and 5 * 0.75 + 25
    // * 0.25 = 10. At x 0 in border mode half the weight falls on the border colour: (100 + 0) / 2
    // = 50. Normalised 1.25 wraps to 0.25, which is texel 0, but mirrors to 0.75, which is texel
    // 1.
    const FetchCase cases[] = {
        {"point at a texel centre", cudaFilterModePoint, cudaAddressModeClamp, false, 1.5f, 0.5f, 10.0f},
        {"point anywhere in the texel", cudaFilterModePoint, cudaAddressModeClamp, false, 0.01f, 1.99f,
         20.0f},
        {"linear at a texel centre", cudaFilterModeLinear, cudaAddressModeClamp, false, 0.5f, 1.5f, 20.0f},
        {"linear a quarter along x", cudaFilterModeLinear, cudaAddressModeClamp, false, 0.75f, 0.5f, 2.5f},
        {"linear between all four", cudaFilterModeLinear, cudaAddressModeClamp, false, 1.0f, 1.0f, 15.0f},
        {"linear half along x, a quarter along y", cudaFilterModeLinear, cudaAddressModeClamp, false, 1.0f,
         0.75f, 10.0f},
        {"linear clamped below the first centre", cudaFilterModeLinear, cudaAddressModeClamp, false, 0.0f,
         0.5f, 0.0f},
        {"linear against the border colour", cudaFilterModeLinear, cudaAddressModeBorder, false, 0.0f, 0.5f,
         50.0f},
        {"point on the border", cudaFilterModePoint, cudaAddressModeBorder, false, 2.5f, 0.5f, 100.0f},
        {"texel coordinates clamp even in wrap mode", cudaFilterModePoint, cudaAddressModeWrap, false, 2.5f,
         0.5f, 10.0f},
        {"normalised point", cudaFilterModePoint, cudaAddressModeClamp, true, 0.75f, 0.75f, 30.0f},
        {"normalised wrap", cudaFilterModePoint, cudaAddressModeWrap, true, 1.25f, 0.25f, 0.0f},
        {"normalised mirror", cudaFilterModePoint, cudaAddressModeMirror, true, 1.25f, 0.25f, 10.0f},
        {"normalised linear centre", cudaFilterModeLinear, cudaAddressModeClamp, true, 0.5f, 0.5f, 15.0f},
        {"not a number reads as coordinate 0", cudaFilterModePoint, cudaAddressModeClamp, false, NAN, 0.5f,
         0.0f},
        {"infinity clamps to the last texel", cudaFilterModePoint, cudaAddressModeClamp, false, INFINITY,
         0.5f, 10.0f},
    };
    cudaArray_t array = makeArray(cudaCreateChannelDesc<float>(), 2, 2, cQuad);
    for (const FetchCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        cudaTextureDesc desc = textureDesc(c.filter, c.address, c.normalizedCoords);
        // The colour is set in every case, and lies far outside the texel values 0 to 30, so a
        // clamped or wrapped fetch that wrongly used the border would stand out.
        desc.borderColor[0] = 100.0f;
        cudaTextureObject_t texture = makeTexture(array, desc);
        EXPECT_FLOAT_EQ(tex2D<float>(texture, c.x, c.y), c.expected);
        // No case expects -1, so an overload that failed to write its result would be noticed.
        float viaPointer = -1.0f;
        tex2D(&viaPointer, texture, c.x, c.y);
        EXPECT_FLOAT_EQ(viaPointer, c.expected);
    }
    // Coordinates outside the array, NaN and infinity are ordinary input to a fetch and leave no
    // pending error.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(LmCudaHostTextureObjectsTest, ReadModesOfIntegerAndHalfFormats)
{
    // uchar4 texels: element-type reads give the bytes, normalised reads divide by 255.
    const std::vector<uchar4> bytes = {make_uchar4(0, 51, 255, 7), make_uchar4(1, 2, 3, 4)};
    cudaArray_t byteArray = makeArray(cudaCreateChannelDesc<uchar4>(), 2, 1, bytes);
    cudaTextureObject_t raw =
        makeTexture(byteArray, textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false));
    uchar4 texel = tex2D<uchar4>(raw, 0.5f, 0.5f);
    EXPECT_EQ(texel.x, 0);
    EXPECT_EQ(texel.y, 51);
    EXPECT_EQ(texel.z, 255);
    EXPECT_EQ(texel.w, 7);
    // Linear filtering is possible on these bytes only because the read mode turns them into
    // floats first.
    cudaTextureObject_t normalised =
        makeTexture(byteArray, textureDesc(cudaFilterModeLinear, cudaAddressModeClamp, false,
                                           cudaReadModeNormalizedFloat));
    // The second channel is 51 / 255 = 0.2. Sampling at the centre of texel 0 gives the second
    // texel no weight.
    float4 colour = tex2D<float4>(normalised, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(colour.x, 0.0f);
    EXPECT_FLOAT_EQ(colour.y, 0.2f);
    EXPECT_FLOAT_EQ(colour.z, 1.0f);
    // Halfway to the second texel: (51 + 2) / 2 / 255.
    EXPECT_FLOAT_EQ(tex2D<float4>(normalised, 1.0f, 0.5f).y, 26.5f / 255.0f);

    // Signed normalised values reach -1 at both -128 and -127.
    const std::vector<char2> signedTexels = {char2{-128, 127}, char2{-127, 0}};
    cudaArray_t signedArray =
        makeArray(cudaCreateChannelDesc(8, 8, 0, 0, cudaChannelFormatKindSigned), 2, 1, signedTexels);
    cudaTextureObject_t signedNormalised =
        makeTexture(signedArray, textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false,
                                             cudaReadModeNormalizedFloat));
    float2 pair = tex2D<float2>(signedNormalised, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(pair.x, -1.0f);
    EXPECT_FLOAT_EQ(pair.y, 1.0f);
    // The divisor is 127, so -127 gives exactly -1, and -128, which would fall slightly below, is
    // held at -1.
    EXPECT_FLOAT_EQ(tex2D<float2>(signedNormalised, 1.5f, 0.5f).x, -1.0f);
    cudaTextureObject_t signedRaw =
        makeTexture(signedArray, textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false));
    // Without normalisation the two lowest values stay distinct.
    EXPECT_EQ(tex2D<char2>(signedRaw, 0.5f, 0.5f).x, -128);

    // Half floats: 1.5, -2, the smallest subnormal and infinity.
    const std::vector<std::uint16_t> halves = {0x3E00, 0xC000, 0x0001, 0x7C00};
    // The texels are passed as raw 16-bit patterns; the float kind in the channel description is
    // what makes a fetch decode them as half floats.
    cudaArray_t halfArray =
        makeArray(cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat), 4, 1, halves);
    cudaTextureObject_t half =
        makeTexture(halfArray, textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false));
    EXPECT_FLOAT_EQ(tex2D<float>(half, 0.5f, 0.5f), 1.5f);
    EXPECT_FLOAT_EQ(tex2D<float>(half, 1.5f, 0.5f), -2.0f);
    // The smallest subnormal half is 2 to the power of -24. A decoder that flushed subnormals to
    // zero would fail here.
    EXPECT_FLOAT_EQ(tex2D<float>(half, 2.5f, 0.5f), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(tex2D<float>(half, 3.5f, 0.5f)));

    // 32-bit unsigned values beyond float precision come back exactly.
    const std::vector<unsigned int> large = {0xFFFFFFF1u};
    cudaArray_t largeArray =
        makeArray(cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindUnsigned), 1, 1, large);
    cudaTextureObject_t exact =
        makeTexture(largeArray, textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false));
    // A float has 24 significant bits, so this value would round to 4294967296 on its way through
    // one. The fetch must hand over the integer untouched.
    EXPECT_EQ(tex2D<unsigned int>(exact, 0.5f, 0.5f), 0xFFFFFFF1u);
}

TEST_F(LmCudaHostTextureObjectsTest, CreationRefusesWhatCannotBeSampled)
{
    cudaArray_t floats = makeArray(cudaCreateChannelDesc<float>(), 2, 2, cQuad);
    const std::vector<unsigned int> words = {1, 2, 3, 4};
    cudaArray_t integers =
        makeArray(cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindUnsigned), 2, 2, words);
    cudaResourceDesc resource = arrayResource(floats);
    cudaTextureDesc point = textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false);
    // Each refused creation below must leave this at 0, which is checked once after the last of
    // them.
    cudaTextureObject_t texture = 0;

    EXPECT_EQ(cudaCreateTextureObject(nullptr, &resource, &point, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(&texture, nullptr, &point, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, nullptr, nullptr), cudaErrorInvalidValue);

    cudaResourceDesc linear{};
    linear.resType = cudaResourceTypeLinear;
    // A linear resource is reported as not supported, unlike the malformed arguments around it,
    // which are invalid values.
    EXPECT_EQ(cudaCreateTextureObject(&texture, &linear, &point, nullptr), cudaErrorNotSupported);

    // The address of a local descriptor serves as a handle that no array creation returned.
    cudaResourceDesc freed = arrayResource(reinterpret_cast<cudaArray_t>(&point));
    EXPECT_EQ(cudaCreateTextureObject(&texture, &freed, &point, nullptr), cudaErrorInvalidResourceHandle);

    cudaTextureDesc badFilter = point;
    const int unknownMode = 7; // stored as an application with a stale header would
    std::memcpy(&badFilter.filterMode, &unknownMode, sizeof(int));
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &badFilter, nullptr), cudaErrorInvalidValue);
    cudaTextureDesc badAddress = point;
    // Only the second axis is wrong, so a check that looked at the first axis alone would let this
    // through.
    std::memcpy(&badAddress.addressMode[1], &unknownMode, sizeof(int));
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &badAddress, nullptr), cudaErrorInvalidValue);

    cudaResourceDesc integerResource = arrayResource(integers);
    cudaTextureDesc linearInteger = textureDesc(cudaFilterModeLinear, cudaAddressModeClamp, false);
    // Linear filtering needs fractional results, which an element-type read of integers cannot
    // return.
    EXPECT_EQ(cudaCreateTextureObject(&texture, &integerResource, &linearInteger, nullptr),
              cudaErrorInvalidValue);
    cudaTextureDesc normalisedWide =
        textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false, cudaReadModeNormalizedFloat);
    // Normalised reads work for the 8-bit formats tested above but are refused for 32-bit
    // integers, even with point filtering.
    EXPECT_EQ(cudaCreateTextureObject(&texture, &integerResource, &normalisedWide, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    EXPECT_EQ(cudaDestroyTextureObject(12345), cudaErrorInvalidResourceHandle);
}

TEST_F(LmCudaHostTextureObjectsTest, ObjectsOfAFreedArrayOrDestroyedReadZero)
{
    // The array and its objects are made without the fixture's helpers, so this test must release
    // them itself, in the order it wants to examine.
    cudaArray_t array = nullptr;
    cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    ASSERT_EQ(cudaMallocArray(&array, &desc, 2, 2, cudaArraySurfaceLoadStore), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, cQuad.data(), 8, 8, 2, cudaMemcpyHostToDevice), cudaSuccess);
    cudaResourceDesc resource = arrayResource(array);
    cudaTextureDesc point = textureDesc(cudaFilterModePoint, cudaAddressModeClamp, false);
    cudaTextureObject_t texture = 0;
    ASSERT_EQ(cudaCreateTextureObject(&texture, &resource, &point, nullptr), cudaSuccess);
    // A second texture on the same array shows that destroying one object leaves the other usable.
    cudaTextureObject_t destroyed = 0;
    ASSERT_EQ(cudaCreateTextureObject(&destroyed, &resource, &point, nullptr), cudaSuccess);
    EXPECT_NE(texture, destroyed);
    EXPECT_FLOAT_EQ(tex2D<float>(texture, 1.5f, 1.5f), 30.0f);
    ASSERT_EQ(cudaDestroyTextureObject(destroyed), cudaSuccess);
    // Fetching through a destroyed texture quietly gives 0, where the same position held 30
    // before.
    EXPECT_EQ(tex2D<float>(destroyed, 1.5f, 1.5f), 0.0f);
    EXPECT_EQ(cudaDestroyTextureObject(destroyed), cudaErrorInvalidResourceHandle);

    cudaResourceDesc got{};
    ASSERT_EQ(cudaGetTextureObjectResourceDesc(&got, texture), cudaSuccess);
    EXPECT_EQ(got.res.array.array, array);

    // A surface handle is no texture, and the other way round.
    cudaSurfaceObject_t surface = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(surface), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaDestroySurfaceObject(texture), cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaGetSurfaceObjectResourceDesc(&got, surface), cudaSuccess);
    EXPECT_EQ(got.res.array.array, array);
    EXPECT_EQ(cudaGetSurfaceObjectResourceDesc(nullptr, surface), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetSurfaceObjectResourceDesc(&got, texture), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetTextureObjectResourceDesc(&got, surface), cudaErrorInvalidResourceHandle);

    // The array goes first, while a texture and a surface still refer to it. Their handles outlive
    // it: fetches give 0, and both can still be destroyed successfully.
    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(tex2D<float>(texture, 1.5f, 1.5f), 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle); // the destroy calls above, nothing newer
    EXPECT_EQ(cudaDestroyTextureObject(texture), cudaSuccess);
    EXPECT_EQ(cudaDestroySurfaceObject(surface), cudaSuccess);
}

// One position that is read and then written under a boundary mode, with the outcome of both.
struct SurfaceCase
{
    const char* name;
    cudaSurfaceBoundaryMode mode;
    // Elements are 4 bytes wide, so x 8 names column 2. The row ends at byte 12.
    int x; // bytes
    int y;
    unsigned int expected; // the value read; 0 outside in zero and trap modes
    int written;           // index of the element a write reaches, -1 for none
    // Set for accesses that trap; the test then checks the faulted device instead of the array
    // contents.
    bool faults;
};

TEST_F(LmCudaHostTextureObjectsTest, SurfaceAccessesUseByteColumnsAndTheBoundaryMode)
{
    // 3 x 2 elements of 32 bits: element i holds 100 + i.
    const std::vector<unsigned int> elements = {100, 101, 102, 103, 104, 105};
    // Element indices run row by row, y * 3 + x / 4. Clamping -400 in row 1 gives column 0, index
    // 3, value 103; clamping 4000 and -7 gives column 2 of row 0, value 102. At x 10 the element
    // would cover bytes 10 to 13 and cross the row end at 12, so the whole access counts as
    // outside.
    const SurfaceCase cases[] = {
        {"inside", cudaBoundaryModeTrap, 4, 1, 104, 4, false},
        {"x counts bytes", cudaBoundaryModeTrap, 8, 0, 102, 2, false},
        {"zero left of the row", cudaBoundaryModeZero, -4, 0, 0, -1, false},
        {"zero past the row", cudaBoundaryModeZero, 12, 0, 0, -1, false},
        {"zero below the last row", cudaBoundaryModeZero, 0, 2, 0, -1, false},
        {"zero straddling the row end", cudaBoundaryModeZero, 10, 0, 0, -1, false},
        {"clamp left", cudaBoundaryModeClamp, -400, 1, 103, 3, false},
        {"clamp right", cudaBoundaryModeClamp, 4000, 0, 102, 2, false},
        {"clamp both", cudaBoundaryModeClamp, 4000, -7, 102, 2, false},
        {"clamp below", cudaBoundaryModeClamp, 4, 9, 104, 4, false},
        {"trap outside", cudaBoundaryModeTrap, 12, 0, 0, -1, true},
        {"trap above", cudaBoundaryModeTrap, 0, -1, 0, -1, true},
    };
    for (const SurfaceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs its own array, because a write changes the contents and the reset after
        // a trap releases them.
        cudaArray_t array = makeArray(cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindUnsigned), 3, 2,
                                      elements, cudaArraySurfaceLoadStore);
        cudaSurfaceObject_t surface = makeSurface(array);
        // Clears what came before, so the error checked after the read can only come from that
        // read.
        cudaGetLastError();
        EXPECT_EQ(surf2Dread<unsigned int>(surface, c.x, c.y, c.mode), c.expected);
        if (c.faults)
        {
            // A trapped access faults the device as a kernel would: the error stays, read or not, and
            // the device is unusable until a reset, which also releases the array.
            EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
            EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
            // The null destination does not matter here: the faulted device answers with its own
            // error before the arguments are judged.
            EXPECT_EQ(cudaMemcpy2DFromArray(nullptr, 12, array, 0, 0, 12, 2, cudaMemcpyDeviceToHost),
                      cudaErrorIllegalAddress);
            // The reset makes the array and surface handles of this case dead, so nothing below
            // may use them. They remain in the fixture's lists, where teardown ignores their
            // failed release.
            ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            // A trapped write faults it the same way.
            cudaSurfaceObject_t again =
                makeSurface(makeArray(cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindUnsigned), 3, 2,
                                      elements, cudaArraySurfaceLoadStore));
            // The new array and surface are needed because the reset took the old ones. The value
            // written is irrelevant, as only the fault is checked.
            surf2Dwrite(7u, again, c.x, c.y, c.mode);
            EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
            ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
            // The second reset released the array, so there is nothing left to read back.
            continue;
        }
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        // The write comes after the read, so that the read still sees the original elements.
        surf2Dwrite(7u, surface, c.x, c.y, c.mode);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<unsigned int> expected = elements;
        // With -1 the expected contents stay equal to the original, which proves that a write
        // outside in zero mode changes nothing.
        if (c.written >= 0)
        {
            expected[size_t(c.written)] = 7;
        }
        std::vector<unsigned int> after(elements.size());
        // A row is 3 elements of 4 bytes, 12 in all, and the host copy is tightly packed with the
        // same pitch.
        ASSERT_EQ(cudaMemcpy2DFromArray(after.data(), 12, array, 0, 0, 12, 2, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(after, expected);
    }
}

TEST_F(LmCudaHostTextureObjectsTest, SurfacesNeedArraysMadeForThemAndALiveHandle)
{
    const std::vector<uchar4> texels = {make_uchar4(1, 2, 3, 4), make_uchar4(5, 6, 7, 8)};
    cudaArray_t plain = makeArray(cudaCreateChannelDesc<uchar4>(), 2, 1, texels);
    cudaResourceDesc resource = arrayResource(plain);
    cudaSurfaceObject_t surface = 0;
    // This array was made without the load-store flag, so its valid handle is still refused.
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateSurfaceObject(nullptr, &resource), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, nullptr), cudaErrorInvalidValue);
    cudaResourceDesc pitched{};
    pitched.resType = cudaResourceTypePitch2D;
    // Surfaces accept only array resources. The type is rejected although the rest of the
    // descriptor is zero.
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &pitched), cudaErrorInvalidValue);
    cudaResourceDesc unknown = arrayResource(reinterpret_cast<cudaArray_t>(&resource));
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &unknown), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(surface, 0u);

    cudaArray_t writable =
        makeArray(cudaCreateChannelDesc<uchar4>(), 2, 1, texels, cudaArraySurfaceLoadStore);
    cudaSurfaceObject_t good = makeSurface(writable);
    uchar4 second{};
    // An x of 4 bytes is one uchar4 further on, which makes this the second texel and not the
    // fifth.
    surf2Dread(&second, good, 4, 0);
    EXPECT_EQ(second.x, 5);
    EXPECT_EQ(second.w, 8);
    // Destroying an unknown handle is an ordinary error that reading clears, whereas accessing
    // one, as below, faults the device.
    EXPECT_EQ(cudaDestroySurfaceObject(good + 1000), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    // A handle that names no surface faults the access, and the device with it.
    EXPECT_EQ(surf2Dread<uchar4>(good + 1000, 0, 0).x, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    // Without this reset the fault would stay and fail the tests that run afterwards.
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// One copy into a 4 x 3 byte array. Offsets and width are in bytes along the row, while hOffset
// and height count rows.
struct Copy2DCase
{
    const char* name;
    size_t wOffset;
    size_t hOffset;
    // Distance in bytes between row starts in host memory. It may exceed the width, leaving a gap
    // that is not copied, but may not be smaller.
    size_t pitch;
    size_t width; // bytes
    size_t height;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

// An empty copy succeeds even at offset 9, outside the array, so the size is considered before the
// bounds. For the huge offset, size_t(-1) + 2 would wrap to 1 and appear to fit in the row, so the
// bounds check must not rely on that sum.
TEST_F(LmCudaHostTextureObjectsTest, TwoDimensionalCopiesCheckTheRectangle)
{
    // 4 x 3 bytes of one channel.
    const Copy2DCase cases[] = {
        {"whole array", 0, 0, 4, 4, 3, cudaMemcpyHostToDevice, cudaSuccess},
        {"inner rectangle with a wide pitch", 1, 1, 16, 2, 2, cudaMemcpyHostToDevice, cudaSuccess},
        {"nothing to copy", 9, 9, 0, 0, 0, cudaMemcpyHostToDevice, cudaSuccess},
        {"default direction", 0, 0, 4, 4, 3, cudaMemcpyDefault, cudaSuccess},
        {"pitch below the width", 0, 0, 3, 4, 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"past the row", 1, 0, 4, 4, 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"past the last row", 0, 2, 4, 4, 2, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"huge offset", size_t(-1), 0, 4, 2, 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"wrong direction", 0, 0, 4, 4, 3, cudaMemcpyDeviceToHost, cudaErrorInvalidMemcpyDirection},
        {"host memory named device memory", 0, 0, 4, 4, 3, cudaMemcpyDeviceToDevice,
         cudaErrorInvalidDevicePointer},
    };
    // The widest case needs 16 + 2 = 18 bytes, so 64 are enough for all of them. Each byte holds
    // its own index, which makes a misplaced byte recognisable.
    std::vector<std::uint8_t> source(64);
    for (size_t i = 0; i < source.size(); ++i)
    {
        source[i] = std::uint8_t(i);
    }
    for (const Copy2DCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The filler 0xEE is larger than the source values 0 to 63, so a byte the copy touched
        // cannot be mistaken for one it left alone.
        cudaArray_t array = makeArray(cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned), 4, 3,
                                      std::vector<std::uint8_t>(12, 0xEE));
        EXPECT_EQ(cudaMemcpy2DToArray(array, c.wOffset, c.hOffset, source.data(), c.pitch, c.width, c.height,
                                      c.kind),
                  c.expected);
        // For a refused copy this stays all filler: a failure must not leave a partly written
        // array.
        std::vector<std::uint8_t> expected(12, 0xEE);
        if (c.expected == cudaSuccess)
        {
            for (size_t row = 0; row < c.height; ++row)
            {
                for (size_t column = 0; column < c.width; ++column)
                {
                    // For the inner rectangle, row 1 and column 0 give target (1 + 1) * 4 + 1 + 0
                    // = 9 and source 1 * 16 + 0 = 16.
                    expected[(c.hOffset + row) * 4 + c.wOffset + column] = source[row * c.pitch + column];
                }
            }
        }
        std::vector<std::uint8_t> after(12);
        ASSERT_EQ(cudaMemcpy2DFromArray(after.data(), 4, array, 0, 0, 4, 3, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(after, expected);
        // The same rectangle comes back out with the same pitch.
        if (c.expected == cudaSuccess && c.width != 0)
        {
            std::vector<std::uint8_t> back(source.size(), 0);
            ASSERT_EQ(cudaMemcpy2DFromArray(back.data(), c.pitch, array, c.wOffset, c.hOffset, c.width,
                                            c.height, cudaMemcpyDeviceToHost),
                      cudaSuccess);
            for (size_t row = 0; row < c.height; ++row)
            {
                // Only the width bytes of each row are compared, as the gap up to the pitch is not
                // part of the rectangle.
                EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + long(row * c.pitch),
                                                    back.begin() + long(row * c.pitch + c.width)),
                          std::vector<std::uint8_t>(source.begin() + long(row * c.pitch),
                                                    source.begin() + long(row * c.pitch + c.width)));
            }
        }
    }
    // Device memory with a pitch whose span has no size_t value is refused, not wrapped round.
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    cudaArray_t target = makeArray(cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned), 4, 3,
                                   std::vector<std::uint8_t>(12, 0));
    // The pitch is half the range of size_t, so two row steps wrap to exactly 0 and the span would
    // look like 4 bytes, well inside the 64 allocated.
    EXPECT_EQ(cudaMemcpy2DToArray(target, 0, 0, device, size_t(-1) / 2 + 1, 4, 3, cudaMemcpyDeviceToDevice),
              cudaErrorInvalidValue);
    // With a pitch of 16 the span is 2 * 16 + 4 = 36 bytes, which fits the block.
    EXPECT_EQ(cudaMemcpy2DToArray(target, 0, 0, device, 16, 4, 3, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    // The address of the source vector stands for an array handle that was never created.
    cudaArray_t gone = reinterpret_cast<cudaArray_t>(&source);
    EXPECT_EQ(cudaMemcpy2DToArray(gone, 0, 0, source.data(), 4, 4, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidResourceHandle);
    // The handle is still invalid, yet the scheduled error is the one returned, so a planned
    // failure takes effect before the arguments are checked.
    LmCudaHost::failCall("cudaMemcpy2DFromArray", 1, cudaErrorUnknown);
    EXPECT_EQ(cudaMemcpy2DFromArray(source.data(), 4, gone, 0, 0, 4, 1, cudaMemcpyDeviceToHost),
              cudaErrorUnknown);
}

} // namespace
