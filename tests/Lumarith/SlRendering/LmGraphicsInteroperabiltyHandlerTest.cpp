#include <Lumarith/SlRendering/LmGraphicsInteroperabiltyHandler.h>

#include <Lumarith/SlPerfMon/LmDevicePerformanceTimer.h>

#include <tests/Lumarith/SlRendering/LmGLObjects.h>
#include <tests/support/LmGLContext.h>
#include <tests/support/LmOutputCapture.h>

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

using Handler = SlRendering::LmGraphicsInteroperabiltyHandler;
using SlRendering::LmGraphicsResource;
using SlRendering::LmRendererContext;

constexpr auto cPointer = LmGraphicsResource::ePointerAddress;
constexpr auto cTexture = LmGraphicsResource::eTextureAddress;
constexpr auto cSurface = LmGraphicsResource::eSurfaceAddress;
constexpr auto cUndefined = LmGraphicsResource::eUndefinedAddress;

// Context entries a slot feeds, as a bit set indexed by GraphicsResourceDeviceSlot.
constexpr unsigned int cColorIn = 1u << SlRendering::eColorInput;
constexpr unsigned int cColorOut = 1u << SlRendering::eColorOutput;
constexpr unsigned int cDepthIn = 1u << SlRendering::eDepthInput;
constexpr unsigned int cDepthOut = 1u << SlRendering::eDepthOutput;

const auto cUnknownSlot = static_cast<Handler::GraphicsResourceSlot>(6);

// A context whose entries all hold something, so that every entry the handler leaves alone shows.
LmRendererContext staleContext()
{
    LmRendererContext context;
    for (int entry = 0; entry < SlRendering::eNbGraphicsResourceDeviceSlots; ++entry)
    {
        context._graphicsResourceAddresses[entry] = &context;
        context._graphicsResourceAddressTypes[entry] = cSurface;
    }
    return context;
}

void expectEntry(const LmRendererContext& pContext, SlRendering::GraphicsResourceDeviceSlot pEntry,
                 const void* pAddress, LmGraphicsResource::MappedAddressType pType)
{
    SCOPED_TRACE(pEntry);
    EXPECT_EQ(pContext._graphicsResourceAddresses[pEntry], pAddress);
    EXPECT_EQ(pContext._graphicsResourceAddressTypes[pEntry], pType);
}

void expectCleared(const LmRendererContext& pContext)
{
    for (int entry = 0; entry < SlRendering::eNbGraphicsResourceDeviceSlots; ++entry)
    {
        expectEntry(pContext, static_cast<SlRendering::GraphicsResourceDeviceSlot>(entry), nullptr,
                    cUndefined);
    }
}

class LmGraphicsInteroperabiltyHandlerTest : public ::testing::Test
{
protected:
    void TearDown() override { LmCudaHost::clearFailedCalls(); }
};

TEST_F(LmGraphicsInteroperabiltyHandlerTest, WithoutConnectionsTheContextIsCleared)
{
    Handler handler;
    EXPECT_FALSE(handler.mapResources());
    LmRendererContext context = staleContext();
    EXPECT_FALSE(handler.setRendererContextInfo(context));
    expectCleared(context);
    EXPECT_FALSE(handler.unmapResources());
    EXPECT_FALSE(handler.disconnect(Handler::eColorInputSlot));
    EXPECT_TRUE(handler.getGraphicsResources().empty());
}

#ifdef NDEBUG

// Entries put in through editGraphicsResources may hold no resource: they feed nothing.
TEST_F(LmGraphicsInteroperabiltyHandlerTest, EntriesWithoutResourceAreSkipped)
{
    Handler handler;
    handler.editGraphicsResources().emplace_back(Handler::eColorInputOutputSlot, nullptr);
    handler.editGraphicsResources().emplace_back(Handler::eDepthInputSlot, nullptr);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    expectCleared(context);
    handler.unmapResources();
    handler.disconnect(Handler::eColorInputOutputSlot);
    ASSERT_EQ(handler.getGraphicsResources().size(), 1u);
    EXPECT_EQ(handler.getGraphicsResources()[0].first, Handler::eDepthInputSlot);
    EXPECT_FALSE(handler.reset());
    EXPECT_TRUE(handler.getGraphicsResources().empty());
}

// A failed registration still leaves its entry, counted as registered; the CUDA results of the
// resources do not reach the bool results and the entry's address stays null.
TEST_F(LmGraphicsInteroperabiltyHandlerTest, CudaFailuresLeaveTheEntriesInPlace)
{
    Handler handler;
    LmCudaHost::failCall("cudaGraphicsGLRegisterBuffer", 1, cudaErrorInvalidValue);
    LmCudaHost::failCall("cudaGraphicsGLRegisterImage", 1, cudaErrorInvalidValue);
    EXPECT_FALSE(handler.connect(Handler::eColorOutputSlot, 7u));
    EXPECT_FALSE(handler.connect(Handler::eDepthInputSlot, 8u, 0x84F5u));
    ASSERT_EQ(handler.getGraphicsResources().size(), 2u);
    for (const Handler::SlotResource& entry : handler.getGraphicsResources())
    {
        EXPECT_TRUE(entry.second->isRegistered());
    }
    LmCudaHost::failCall("cudaGraphicsMapResources", 1, cudaErrorUnknown);
    LmCudaHost::failCall("cudaGraphicsMapResources", 2, cudaErrorUnknown);
    EXPECT_FALSE(handler.mapResources());
    LmCudaHost::failCall("cudaGraphicsResourceGetMappedPointer", 1, cudaErrorNotMapped);
    LmCudaHost::failCall("cudaGraphicsSubResourceGetMappedArray", 1, cudaErrorNotMapped);
    LmRendererContext context = staleContext();
    EXPECT_FALSE(handler.setRendererContextInfo(context));
    expectEntry(context, SlRendering::eColorOutput, nullptr, cPointer);
    expectEntry(context, SlRendering::eDepthInput, nullptr, cTexture);
    LmCudaHost::failCall("cudaGraphicsUnmapResources", 1, cudaErrorUnknown);
    LmCudaHost::failCall("cudaGraphicsUnmapResources", 2, cudaErrorUnknown);
    EXPECT_FALSE(handler.unmapResources());
    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 1, cudaErrorInvalidResourceHandle);
    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 2, cudaErrorInvalidResourceHandle);
    EXPECT_FALSE(handler.reset());
    EXPECT_TRUE(handler.getGraphicsResources().empty());
    cudaGetLastError();
}

#else

using LmGraphicsInteroperabiltyHandlerDeathTest = LmGraphicsInteroperabiltyHandlerTest;

TEST_F(LmGraphicsInteroperabiltyHandlerDeathTest, UnknownSlotsAndMissingResourcesStopAtTheirAssertions)
{
    EXPECT_DEATH(
        {
            Handler handler;
            handler.connect(cUnknownSlot, 1u);
        },
        "Assertion `false' failed");
    EXPECT_DEATH(
        {
            Handler handler;
            handler.connect(cUnknownSlot, 1u, 0x84F5u);
        },
        "Assertion `false' failed");
    EXPECT_DEATH(
        {
            Handler handler;
            handler.editGraphicsResources().emplace_back(Handler::eColorInputSlot, nullptr);
            LmRendererContext context;
            handler.setRendererContextInfo(context);
        },
        "graphicsResource != NULL");
}

#endif

class LmGraphicsInteroperabiltyHandlerGLTest : public LmTest::LmGLTest
{
protected:
    // Each test sees only the runtime errors it causes itself.
    void SetUp() override
    {
        LmTest::LmGLTest::SetUp();
        cudaGetLastError();
    }

    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmTest::LmGLTest::TearDown();
    }

    // Objects are deleted after every handler of a test body is gone.
    LmTest::LmGLObjects _gl;
};

std::vector<std::uint8_t> rampTexels(int pWidth, int pHeight)
{
    std::vector<std::uint8_t> texels(static_cast<size_t>(pWidth) * pHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i)
    {
        texels[i] = static_cast<std::uint8_t>(3 * i + 1);
    }
    return texels;
}

struct SlotCase
{
    Handler::GraphicsResourceSlot slot;
    unsigned int bufferFlags;
    unsigned int imageFlags;
    LmGraphicsResource::MappedAddressType imageAddress;
    unsigned int entries;
};

const SlotCase cSlotCases[] = {
    {Handler::eColorInputSlot, 1, 1, cTexture, cColorIn},
    {Handler::eColorOutputSlot, 2, 4, cSurface, cColorOut},
    {Handler::eColorInputOutputSlot, 0, 4, cSurface, cColorIn | cColorOut},
    {Handler::eDepthInputSlot, 1, 1, cTexture, cDepthIn},
    {Handler::eDepthOutputSlot, 2, 4, cSurface, cDepthOut},
    {Handler::eDepthInputOutputSlot, 0, 4, cSurface, cDepthIn | cDepthOut},
};

void expectFedEntries(const LmRendererContext& pContext, unsigned int pEntries, const void* pAddress,
                      LmGraphicsResource::MappedAddressType pType)
{
    for (int entry = 0; entry < SlRendering::eNbGraphicsResourceDeviceSlots; ++entry)
    {
        const bool fed = (pEntries & (1u << entry)) != 0;
        expectEntry(pContext, static_cast<SlRendering::GraphicsResourceDeviceSlot>(entry),
                    fed ? pAddress : nullptr, fed ? pType : cUndefined);
    }
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, EachSlotRegistersWithItsFlagsAndFeedsItsEntries)
{
    const GLuint buffer = _gl.buffer(std::vector<float>(64, 1.0f));
    const GLuint texture = _gl.rgba8Texture(4, 3, rampTexels(4, 3));
    for (const SlotCase& c : cSlotCases)
    {
        SCOPED_TRACE(c.slot);
        Handler buffers;
        buffers.connect(c.slot, buffer);
        const LmGraphicsResource& bufferResource = *buffers.getGraphicsResources().at(0).second;
        EXPECT_EQ(bufferResource.getFlags(), c.bufferFlags);
        EXPECT_EQ(bufferResource.getGraphicsObject(), buffer);
        buffers.mapResources();
        EXPECT_EQ(bufferResource.getMappedAddressType(), cPointer);
        LmRendererContext context = staleContext();
        buffers.setRendererContextInfo(context);
        void* pointer = buffers.editGraphicsResources()[0].second->getMappedAddress();
        ASSERT_NE(pointer, nullptr);
        EXPECT_TRUE(LmCudaHost::isDevicePointer(pointer, 64 * sizeof(float)));
        expectFedEntries(context, c.entries, pointer, cPointer);
        buffers.unmapResources();

        Handler images;
        images.connect(c.slot, texture, GL_TEXTURE_RECTANGLE);
        const LmGraphicsResource& imageResource = *images.getGraphicsResources().at(0).second;
        EXPECT_EQ(imageResource.getFlags(), c.imageFlags);
        EXPECT_EQ(imageResource.getMappedAddressType(), cUndefined) << "decided at mapping time";
        images.mapResources();
        EXPECT_EQ(imageResource.getMappedAddressType(), c.imageAddress);
        context = staleContext();
        images.setRendererContextInfo(context);
        void* array = images.editGraphicsResources()[0].second->getMappedAddress();
        ASSERT_NE(array, nullptr);
        cudaChannelFormatDesc format{};
        cudaExtent extent{};
        unsigned int arrayFlags = 0;
        ASSERT_EQ(cudaArrayGetInfo(&format, &extent, &arrayFlags, static_cast<cudaArray_t>(array)),
                  cudaSuccess);
        EXPECT_EQ(extent.width, 4u);
        EXPECT_EQ(extent.height, 3u);
        expectFedEntries(context, c.entries, array, c.imageAddress);
        images.unmapResources();
    }
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, TheLastEntryFeedingAContextEntryWins)
{
    const GLuint first = _gl.buffer(std::vector<float>(16, 1.0f));
    const GLuint second = _gl.buffer(std::vector<float>(16, 2.0f));
    struct Case
    {
        Handler::GraphicsResourceSlot firstSlot;
        Handler::GraphicsResourceSlot secondSlot;
        bool colorInputFromSecond;
    };
    const Case cases[] = {
        {Handler::eColorInputSlot, Handler::eColorInputOutputSlot, true},
        {Handler::eColorInputOutputSlot, Handler::eColorInputSlot, true},
        {Handler::eColorInputSlot, Handler::eColorInputSlot, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.firstSlot << " then " << c.secondSlot);
        Handler handler;
        handler.connect(c.firstSlot, first);
        handler.connect(c.secondSlot, second);
        handler.mapResources();
        void* firstPointer = handler.editGraphicsResources()[0].second->getMappedAddress();
        void* secondPointer = handler.editGraphicsResources()[1].second->getMappedAddress();
        ASSERT_NE(firstPointer, secondPointer);
        LmRendererContext context = staleContext();
        handler.setRendererContextInfo(context);
        EXPECT_EQ(context._graphicsResourceAddresses[SlRendering::eColorInput], secondPointer);
        void* expectedOutput = nullptr;
        if (c.secondSlot == Handler::eColorInputOutputSlot)
        {
            expectedOutput = secondPointer;
        }
        else if (c.firstSlot == Handler::eColorInputOutputSlot)
        {
            expectedOutput = firstPointer;
        }
        EXPECT_EQ(context._graphicsResourceAddresses[SlRendering::eColorOutput], expectedOutput);
        handler.unmapResources();
    }
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, DisconnectRemovesOnlyTheFirstEntryOfItsSlot)
{
    const GLuint first = _gl.buffer(std::vector<float>(4, 1.0f));
    const GLuint depth = _gl.buffer(std::vector<float>(4, 2.0f));
    const GLuint second = _gl.buffer(std::vector<float>(4, 3.0f));
    Handler handler;
    handler.connect(Handler::eColorOutputSlot, first);
    handler.connect(Handler::eDepthInputSlot, depth);
    handler.connect(Handler::eColorOutputSlot, second);

    EXPECT_FALSE(handler.disconnect(Handler::eDepthOutputSlot));
    ASSERT_EQ(handler.getGraphicsResources().size(), 3u);

    EXPECT_FALSE(handler.disconnect(Handler::eColorOutputSlot));
    const std::vector<Handler::SlotResource>& entries = handler.getGraphicsResources();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, Handler::eDepthInputSlot);
    EXPECT_EQ(entries[0].second->getGraphicsObject(), depth);
    EXPECT_EQ(entries[1].first, Handler::eColorOutputSlot);
    EXPECT_EQ(entries[1].second->getGraphicsObject(), second);
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, ResetAndFinalizeEmptyTheHandler)
{
    const GLuint buffer = _gl.buffer(std::vector<float>(4, 1.0f));
    Handler handler;
    handler.connect(Handler::eColorInputSlot, buffer);
    handler.connect(Handler::eDepthInputSlot, buffer);
    EXPECT_FALSE(handler.reset());
    EXPECT_TRUE(handler.getGraphicsResources().empty());
    handler.connect(Handler::eColorInputSlot, buffer);
    handler.finalize();
    EXPECT_TRUE(handler.getGraphicsResources().empty());
}

// finalize destroys mapped resources through their destructor, which unmaps them first, so what
// CUDA wrote is not lost.
TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, FinalizeOfMappedResourcesHandsTheirDataBackToGL)
{
    const GLuint buffer = _gl.buffer(std::vector<float>(8, 1.0f));
    Handler handler;
    handler.connect(Handler::eColorInputOutputSlot, buffer);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    const std::vector<float> written(8, 5.0f);
    ASSERT_EQ(cudaMemcpy(context._graphicsResourceAddresses[SlRendering::eColorOutput], written.data(),
                         written.size() * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    handler.finalize();
    EXPECT_TRUE(handler.getGraphicsResources().empty());
    EXPECT_EQ(LmTest::LmGLObjects::bufferContents(buffer, 8), written);
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, ReadWriteBufferRoundTripDoublesEveryValue)
{
    std::vector<float> values(1000);
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = static_cast<float>(i) - 250.5f;
    }
    const GLuint buffer = _gl.buffer(values);
    Handler handler;
    handler.connect(Handler::eColorInputOutputSlot, buffer);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    void* input = context._graphicsResourceAddresses[SlRendering::eColorInput];
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(context._graphicsResourceAddresses[SlRendering::eColorOutput], input);
    EXPECT_EQ(context._graphicsResourceAddressTypes[SlRendering::eColorInput], cPointer);
    EXPECT_EQ(context._graphicsResourceAddressTypes[SlRendering::eColorOutput], cPointer);

    // The host kernel: read through the pointer, double, write back through the same pointer.
    std::vector<float> work(values.size());
    ASSERT_EQ(cudaMemcpy(work.data(), input, work.size() * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(work, values) << "the mapping holds the GL data";
    for (float& value : work)
    {
        value *= 2.0f;
    }
    ASSERT_EQ(cudaMemcpy(context._graphicsResourceAddresses[SlRendering::eColorOutput], work.data(),
                         work.size() * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    handler.unmapResources();

    const std::vector<float> readBack = LmTest::LmGLObjects::bufferContents(buffer, values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        ASSERT_EQ(readBack[i], 2.0f * values[i]) << "value " << i;
    }
}

cudaResourceDesc arrayResource(void* pArray)
{
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = static_cast<cudaArray_t>(pArray);
    return resource;
}

uchar4 writtenTexel(int pX, int pY)
{
    return make_uchar4(static_cast<unsigned char>(40 * pX), static_cast<unsigned char>(80 * pY),
                       static_cast<unsigned char>(pX + pY + 1), 200);
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, ColorOutputTextureShowsWhatASurfaceWrote)
{
    constexpr int cWidth = 5;
    constexpr int cHeight = 3;
    const GLuint texture =
        _gl.rgba8Texture(cWidth, cHeight, std::vector<std::uint8_t>(cWidth * cHeight * 4, 0));
    Handler handler;
    handler.connect(Handler::eColorOutputSlot, texture, GL_TEXTURE_RECTANGLE);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    ASSERT_EQ(context._graphicsResourceAddressTypes[SlRendering::eColorOutput], cSurface);
    const cudaResourceDesc resource =
        arrayResource(context._graphicsResourceAddresses[SlRendering::eColorOutput]);
    cudaSurfaceObject_t surface = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaSuccess);
    // The host kernel: one thread per texel, x in bytes as on the device.
    for (int y = 0; y < cHeight; ++y)
    {
        for (int x = 0; x < cWidth; ++x)
        {
            surf2Dwrite(writtenTexel(x, y), surface, x * static_cast<int>(sizeof(uchar4)), y);
        }
    }
    ASSERT_EQ(cudaDestroySurfaceObject(surface), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    handler.unmapResources();

    const std::vector<std::uint8_t> texels = LmTest::LmGLObjects::rgba8Contents(texture, cWidth, cHeight);
    for (int y = 0; y < cHeight; ++y)
    {
        for (int x = 0; x < cWidth; ++x)
        {
            SCOPED_TRACE(testing::Message() << "texel " << x << ", " << y);
            const std::uint8_t* texel = &texels[4 * (static_cast<size_t>(y) * cWidth + x)];
            const uchar4 expected = writtenTexel(x, y);
            EXPECT_EQ(texel[0], expected.x);
            EXPECT_EQ(texel[1], expected.y);
            EXPECT_EQ(texel[2], expected.z);
            EXPECT_EQ(texel[3], expected.w);
        }
    }
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, ColorInputTextureIsNotChangedByWritesIntoItsArray)
{
    constexpr int cWidth = 4;
    constexpr int cHeight = 2;
    const std::vector<std::uint8_t> original = rampTexels(cWidth, cHeight);
    const GLuint texture = _gl.rgba8Texture(cWidth, cHeight, original);
    Handler handler;
    handler.connect(Handler::eColorInputSlot, texture, GL_TEXTURE_RECTANGLE);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    ASSERT_EQ(context._graphicsResourceAddressTypes[SlRendering::eColorInput], cTexture);
    auto array = static_cast<cudaArray_t>(context._graphicsResourceAddresses[SlRendering::eColorInput]);
    ASSERT_NE(array, nullptr);
    const std::vector<std::uint8_t> scribble(original.size(), 0xEE);
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, scribble.data(), cWidth * 4, cWidth * 4, cHeight,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<std::uint8_t> inArray(original.size(), 0);
    ASSERT_EQ(cudaMemcpy2DFromArray(inArray.data(), cWidth * 4, array, 0, 0, cWidth * 4, cHeight,
                                    cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(inArray, scribble) << "the write reached the mapped array";
    handler.unmapResources();

    EXPECT_EQ(LmTest::LmGLObjects::rgba8Contents(texture, cWidth, cHeight), original);
}

TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, DepthInputTextureReadsBackTheGLValuesThroughATexture)
{
    constexpr int cWidth = 6;
    constexpr int cHeight = 4;
    std::vector<float> depths(cWidth * cHeight);
    for (size_t i = 0; i < depths.size(); ++i)
    {
        depths[i] = 0.125f * static_cast<float>(i) - 1.0f;
    }
    const GLuint texture = _gl.r32fTexture(cWidth, cHeight, depths);
    Handler handler;
    handler.connect(Handler::eDepthInputSlot, texture, GL_TEXTURE_RECTANGLE);
    EXPECT_EQ(handler.getGraphicsResources()[0].second->getFlags(), 1u);
    handler.mapResources();
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    ASSERT_EQ(context._graphicsResourceAddressTypes[SlRendering::eDepthInput], cTexture);
    const cudaResourceDesc resource =
        arrayResource(context._graphicsResourceAddresses[SlRendering::eDepthInput]);
    cudaTextureDesc sampling{};
    sampling.addressMode[0] = cudaAddressModeClamp;
    sampling.addressMode[1] = cudaAddressModeClamp;
    sampling.filterMode = cudaFilterModePoint;
    sampling.readMode = cudaReadModeElementType;
    sampling.normalizedCoords = 0;
    cudaTextureObject_t depthTexture = 0;
    ASSERT_EQ(cudaCreateTextureObject(&depthTexture, &resource, &sampling, nullptr), cudaSuccess);
    for (int y = 0; y < cHeight; ++y)
    {
        for (int x = 0; x < cWidth; ++x)
        {
            EXPECT_EQ(tex2D<float>(depthTexture, x + 0.5f, y + 0.5f),
                      depths[static_cast<size_t>(y) * cWidth + x])
                << "texel " << x << ", " << y;
        }
    }
    ASSERT_EQ(cudaDestroyTextureObject(depthTexture), cudaSuccess);
    handler.unmapResources();
}

#ifdef NDEBUG

// An unknown slot registers with no flags and is kept; it feeds nothing, wipes what earlier
// entries wrote into the context, and entries after it still count.
TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, UnknownSlotRegistersWithoutFlagsAndClearsTheContext)
{
    const GLuint before = _gl.buffer(std::vector<float>(4, 1.0f));
    const GLuint unknown = _gl.buffer(std::vector<float>(4, 2.0f));
    const GLuint after = _gl.buffer(std::vector<float>(4, 3.0f));
    const GLuint image = _gl.rgba8Texture(2, 2, rampTexels(2, 2));
    Handler handler;
    handler.connect(Handler::eColorInputOutputSlot, before);
    handler.connect(cUnknownSlot, unknown);
    handler.connect(cUnknownSlot, image, GL_TEXTURE_RECTANGLE);
    handler.connect(Handler::eDepthInputSlot, after);
    const std::vector<Handler::SlotResource>& entries = handler.getGraphicsResources();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].second->getFlags(), 0u);
    EXPECT_EQ(entries[2].second->getFlags(), 0u);
    EXPECT_TRUE(entries[2].second->isRegistered());

    handler.mapResources();
    EXPECT_EQ(entries[2].second->getMappedAddressType(), cUndefined) << "no address kind for an unknown slot";
    LmRendererContext context = staleContext();
    handler.setRendererContextInfo(context);
    expectEntry(context, SlRendering::eColorInput, nullptr, cUndefined);
    expectEntry(context, SlRendering::eColorOutput, nullptr, cUndefined);
    expectEntry(context, SlRendering::eDepthInput,
                handler.editGraphicsResources()[3].second->getMappedAddress(), cPointer);
    expectEntry(context, SlRendering::eDepthOutput, nullptr, cUndefined);
    EXPECT_NE(context._graphicsResourceAddresses[SlRendering::eDepthInput], nullptr);
    handler.unmapResources();
}

// Bad objects are the caller's to notice: the handler drops the runtime's error, keeps the
// entry, and the context gets a null address for it.
TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, BadObjectsLeaveEntriesWithoutAddress)
{
    GLuint deleted = 0;
    glGenBuffers(1, &deleted);
    glBindBuffer(GL_ARRAY_BUFFER, deleted);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &deleted);
    const GLuint texture = _gl.rgba8Texture(2, 2, rampTexels(2, 2));
    const GLuint depth = _gl.depthTexture(2, 2);
    Handler handler;
    EXPECT_FALSE(handler.connect(Handler::eColorInputSlot, 4242u));
    EXPECT_FALSE(handler.connect(Handler::eColorOutputSlot, deleted));
    EXPECT_FALSE(handler.connect(Handler::eDepthInputSlot, texture, GL_TEXTURE_2D));
    EXPECT_FALSE(handler.connect(Handler::eDepthOutputSlot, depth, GL_TEXTURE_RECTANGLE));
    ASSERT_EQ(handler.getGraphicsResources().size(), 4u);
    EXPECT_FALSE(handler.mapResources());
    LmRendererContext context = staleContext();
    EXPECT_FALSE(handler.setRendererContextInfo(context));
    expectEntry(context, SlRendering::eColorInput, nullptr, cPointer);
    expectEntry(context, SlRendering::eColorOutput, nullptr, cPointer);
    expectEntry(context, SlRendering::eDepthInput, nullptr, cTexture);
    expectEntry(context, SlRendering::eDepthOutput, nullptr, cSurface);
    EXPECT_FALSE(handler.unmapResources());
    EXPECT_FALSE(handler.reset());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cudaGetLastError();
}

// CUDA shares no depth formats, so the runtime refuses a depth texture in the depth input slot. The refusal
// is reported by connect, and neither it nor the calls that then fail on the entry leave their error pending
// for the calling thread; a failure of a good entry is reported by the operation it happened in.
TEST_F(LmGraphicsInteroperabiltyHandlerGLTest, FailedCallsAreReportedWhereTheyHappenAndLeaveNoErrorPending)
{
    const GLuint depth = _gl.depthTexture(2, 2);
    const GLuint colour = _gl.rgba8Texture(2, 2, rampTexels(2, 2));
    cudaGraphicsResource_t probe = nullptr;
    const cudaError_t refusal =
        cudaGraphicsGLRegisterImage(&probe, depth, GL_TEXTURE_RECTANGLE, cudaGraphicsRegisterFlagsReadOnly);
    ASSERT_NE(refusal, cudaSuccess);
    cudaGetLastError();

    Handler handler;
    LmRendererContext context = staleContext();
    const struct
    {
        const char* operation;
        std::function<void()> call;
    } steps[] = {
        {"connect the depth texture",
         [&] { handler.connect(Handler::eDepthInputSlot, depth, GL_TEXTURE_RECTANGLE); }},
        {"connect the colour texture",
         [&] { handler.connect(Handler::eColorOutputSlot, colour, GL_TEXTURE_RECTANGLE); }},
        {"mapResources",
         [&]
         {
             LmCudaHost::failCall("cudaGraphicsMapResources", 2, cudaErrorMemoryAllocation);
             handler.mapResources();
         }},
        {"setRendererContextInfo", [&] { handler.setRendererContextInfo(context); }},
        {"unmapResources", [&] { handler.unmapResources(); }},
        {"disconnect", [&] { handler.disconnect(Handler::eDepthInputSlot); }},
        {"reset", [&] { handler.reset(); }},
    };
    LmTest::LmOutputCapture capture;
    for (const auto& step : steps)
    {
        step.call();
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "pending after " << step.operation;
    }
    capture.stop();
    const std::string name = "image " + std::to_string(depth) + " (target 0x84f5)";
    EXPECT_EQ(capture.err(),
              "LmGraphicsInteroperabiltyHandler::connect : eDepthInputSlot : the runtime refused " + name +
                  " : " + cudaGetErrorString(refusal) +
                  "\nLmGraphicsInteroperabiltyHandler::mapResources : eColorOutputSlot : map : " +
                  cudaGetErrorString(cudaErrorMemoryAllocation) +
                  "\nLmGraphicsInteroperabiltyHandler::setRendererContextInfo : eColorOutputSlot : mapped "
                  "address : " +
                  cudaGetErrorString(cudaErrorUnknown) +
                  "\nLmGraphicsInteroperabiltyHandler::unmapResources : eColorOutputSlot : unmap : " +
                  cudaGetErrorString(cudaErrorUnknown) + "\n");
}

using LmGraphicsInteroperabiltyHandlerDeathGLTest = LmGraphicsInteroperabiltyHandlerGLTest;

// The next call that checks the pending error, a device timer's creation, does not end the process over
// the refused registration under its own name.
TEST_F(LmGraphicsInteroperabiltyHandlerDeathGLTest, ARefusedRegistrationDoesNotEndTheNextDeviceTimer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GLuint depth = _gl.depthTexture(2, 2);
    EXPECT_EXIT(
        {
            Handler handler;
            handler.connect(Handler::eDepthInputSlot, depth, GL_TEXTURE_RECTANGLE);
            handler.mapResources();
            LmRendererContext context;
            handler.setRendererContextInfo(context);
            handler.unmapResources();
            SlPerfMon::LmDevicePerformanceTimer().createEvent();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::Not(::testing::HasSubstr("LmDevicePerformanceTimer::createEvent")));
}

#else

using LmGraphicsInteroperabiltyHandlerDeathGLTest = LmGraphicsInteroperabiltyHandlerGLTest;

// Entries of an unknown slot can only come in through editGraphicsResources in development builds,
// since connect stops at its own assertion.
TEST_F(LmGraphicsInteroperabiltyHandlerDeathGLTest, UnknownSlotsStopMappingAndContextFilling)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const GLuint texture = _gl.rgba8Texture(2, 2, rampTexels(2, 2));
    const GLuint buffer = _gl.buffer(std::vector<float>(4, 1.0f));
    EXPECT_DEATH(
        {
            Handler handler;
            handler.connect(Handler::eColorInputSlot, texture, GL_TEXTURE_RECTANGLE);
            handler.editGraphicsResources()[0].first = cUnknownSlot;
            handler.mapResources();
        },
        "Assertion `false' failed");
    EXPECT_DEATH(
        {
            Handler handler;
            handler.connect(Handler::eColorInputSlot, buffer);
            handler.mapResources();
            handler.editGraphicsResources()[0].first = cUnknownSlot;
            LmRendererContext context;
            handler.setRendererContextInfo(context);
        },
        "Assertion `false' failed");
}

#endif

} // namespace
