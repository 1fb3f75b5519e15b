#include <Lumarith/SlRendering/LmGraphicsResource.h>

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using SlRendering::LmGraphicsResource;

constexpr unsigned int cRectangleTarget = 0x84F5; // GL_TEXTURE_RECTANGLE

class LmGraphicsResourceTest : public ::testing::Test
{
protected:
    void TearDown() override { LmCudaHost::clearFailedCalls(); }
};

TEST_F(LmGraphicsResourceTest, FreshResourceHoldsNothing)
{
    LmGraphicsResource resource;
    EXPECT_EQ(resource.getMemoryType(), LmGraphicsResource::eUndefinedMemory);
    EXPECT_EQ(resource.getMappedAddressType(), LmGraphicsResource::eUndefinedAddress);
    EXPECT_FALSE(resource.isRegistered());
    EXPECT_FALSE(resource.isMapped());
    EXPECT_EQ(resource.getAccess(), 0);
    EXPECT_EQ(resource.getFlags(), 0u);
    EXPECT_EQ(resource.getGraphicsObject(), 0u);
}

// The runtime call a failure is scheduled on must be the one still pending after the resource
// is gone: a call the destructor made would have consumed it.
TEST_F(LmGraphicsResourceTest, DestroyingAnUnregisteredResourceMakesNoCudaCall)
{
    LmCudaHost::failCall("cudaGraphicsUnmapResources", 1, cudaErrorNotReady);
    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 1, cudaErrorNotReady);
    {
        LmGraphicsResource resource;
    }
    cudaGraphicsResource_t none = nullptr;
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &none, 0), cudaErrorNotReady);
    EXPECT_EQ(cudaGraphicsUnregisterResource(nullptr), cudaErrorNotReady);
    cudaGetLastError();
}

#ifdef NDEBUG

TEST_F(LmGraphicsResourceTest, FreshResourceHasNoMappedAddress)
{
    LmGraphicsResource resource;
    EXPECT_EQ(resource.getMappedAddress(), nullptr);
}

// Every runtime result reaches the caller unchanged, and the bookkeeping follows each call
// whatever its result.
TEST_F(LmGraphicsResourceTest, FailedCallsReturnTheirCodeAndStillUpdateTheState)
{
    LmGraphicsResource buffer;
    LmCudaHost::failCall("cudaGraphicsGLRegisterBuffer", 1, cudaErrorInvalidGraphicsContext);
    EXPECT_EQ(buffer.registerBuffer(17, cudaGraphicsRegisterFlagsWriteDiscard),
              cudaErrorInvalidGraphicsContext);
    EXPECT_TRUE(buffer.isRegistered());
    EXPECT_EQ(buffer.getGraphicsObject(), 17u);
    EXPECT_EQ(buffer.getFlags(), 2u);
    EXPECT_EQ(buffer.getAccess(), 2);
    EXPECT_EQ(buffer.getMemoryType(), LmGraphicsResource::eBufferMemory);
    EXPECT_EQ(buffer.getMappedAddressType(), LmGraphicsResource::ePointerAddress);

    LmCudaHost::failCall("cudaGraphicsMapResources", 1, cudaErrorUnknown);
    EXPECT_EQ(buffer.map(), cudaErrorUnknown);
    EXPECT_TRUE(buffer.isMapped());

    LmCudaHost::failCall("cudaGraphicsResourceGetMappedPointer", 1, cudaErrorNotMapped);
    EXPECT_EQ(buffer.getMappedAddress(), nullptr);

    LmCudaHost::failCall("cudaGraphicsUnmapResources", 1, cudaErrorNotReady);
    EXPECT_EQ(buffer.unmap(), cudaErrorNotReady);
    EXPECT_FALSE(buffer.isMapped());

    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 1, cudaErrorInvalidResourceHandle);
    EXPECT_EQ(buffer.unregister(), cudaErrorInvalidResourceHandle);
    EXPECT_FALSE(buffer.isRegistered());
    EXPECT_EQ(buffer.getGraphicsObject(), 0u);
    EXPECT_EQ(buffer.getFlags(), 0u);
    EXPECT_EQ(buffer.getMemoryType(), LmGraphicsResource::eBufferMemory) << "the last kind is kept";
    EXPECT_EQ(buffer.getMappedAddressType(), LmGraphicsResource::ePointerAddress);
    EXPECT_EQ(buffer.getAccess(), 2) << "unregister leaves the access as it was";
    EXPECT_EQ(buffer.getMappedAddress(), nullptr);

    LmGraphicsResource image;
    LmCudaHost::failCall("cudaGraphicsGLRegisterImage", 1, cudaErrorInvalidValue);
    EXPECT_EQ(image.registerImage(5, cRectangleTarget, cudaGraphicsRegisterFlagsTextureGather),
              cudaErrorInvalidValue);
    EXPECT_TRUE(image.isRegistered());
    EXPECT_EQ(image.getMemoryType(), LmGraphicsResource::eImageMemory);
    EXPECT_EQ(image.getMappedAddressType(), LmGraphicsResource::eUndefinedAddress);
    EXPECT_EQ(image.getAccess(), 1);
    LmCudaHost::failCall("cudaGraphicsSubResourceGetMappedArray", 1, cudaErrorNotMapped);
    EXPECT_EQ(image.getMappedAddress(), nullptr);
    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 1, cudaErrorUnknown);
    EXPECT_EQ(image.unregister(), cudaErrorUnknown);
    cudaGetLastError();
}

#else

using LmGraphicsResourceDeathTest = LmGraphicsResourceTest;

TEST_F(LmGraphicsResourceDeathTest, FailingCudaCallsStopAtTheirAssertion)
{
    struct Case
    {
        const char* function;
        std::function<void(LmGraphicsResource&)> call;
    };
    const Case cases[] = {
        {"cudaGraphicsGLRegisterBuffer", [](LmGraphicsResource& r) { r.registerBuffer(1, 0); }},
        {"cudaGraphicsGLRegisterImage",
         [](LmGraphicsResource& r) { r.registerImage(1, cRectangleTarget, 0); }},
        {"cudaGraphicsUnregisterResource", [](LmGraphicsResource& r) { r.unregister(); }},
        {"cudaGraphicsMapResources", [](LmGraphicsResource& r) { r.map(); }},
        {"cudaGraphicsUnmapResources", [](LmGraphicsResource& r) { r.unmap(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        EXPECT_DEATH(
            {
                LmCudaHost::failCall(c.function, 1, cudaErrorUnknown);
                LmGraphicsResource resource;
                c.call(resource);
            },
            "Assertion `error == cudaSuccess. failed");
    }
}

TEST_F(LmGraphicsResourceDeathTest, MappedAddressWithoutRegistrationStopsAtItsAssertion)
{
    EXPECT_DEATH(
        {
            LmGraphicsResource resource;
            resource.getMappedAddress();
        },
        "Assertion `false. failed");
}

#endif

} // namespace
