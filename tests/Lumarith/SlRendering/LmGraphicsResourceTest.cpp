/*
 * Exercises how LmGraphicsResource takes a GL buffer or texture through CUDA: register, map, read
 * the mapped address, unmap, unregister, with destruction closing what is still open. The GL
 * fixture works on real GL objects, while the plain fixture creates none and uses
 * LmCudaHost::failCall to script runtime errors. With NDEBUG the error codes come back to the
 * caller and the state still moves on; without it the same failures stop at assertions and are
 * covered by death tests. Scheduled failures outlive the call that sets them, so both fixtures
 * clear them on tear-down.
 */
#include <Lumarith/SlRendering/LmGraphicsResource.h>

#include <tests/Lumarith/SlRendering/LmGLObjects.h>
#include <tests/support/LmGLContext.h>

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{

using SlRendering::LmGraphicsResource;

constexpr unsigned int cRectangleTarget = 0x84F5; // GL_TEXTURE_RECTANGLE

class LmGraphicsResourceTest : public ::testing::Test
{
protected:
    // A failure that was scheduled but not consumed would otherwise hit the same runtime call in a
    // later test.
    void TearDown() override { LmCudaHost::clearFailedCalls(); }
};

// getMappedAddress() is left out here because on an unregistered resource it stops at an assertion
// in builds without NDEBUG; FreshResourceHasNoMappedAddress covers it for the other builds.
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
        // The inner scope makes the destructor run before the two direct calls below look for the
        // scheduled failures.
        LmGraphicsResource resource;
    }
    cudaGraphicsResource_t none = nullptr;
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &none, 0), cudaErrorNotReady);
    EXPECT_EQ(cudaGraphicsUnregisterResource(nullptr), cudaErrorNotReady);
    // Reading the last error also resets it, so the errors provoked here are not reported to
    // whoever asks next.
    cudaGetLastError();
}

#ifdef NDEBUG
// A constant rather than more #ifdef blocks lets the table test below choose its rows at run time
// while both branches compile in every build.
constexpr bool cAssertions = false;
#else
constexpr bool cAssertions = true;
#endif

class LmGraphicsResourceGLTest : public LmTest::LmGLTest
{
protected:
    // Scheduled failures go first, so that none of them can strike a CUDA call made during the
    // base class's tear-down, which has to be called explicitly because this override replaces it.
    void TearDown() override
    {
        LmCudaHost::clearFailedCalls();
        LmTest::LmGLTest::TearDown();
    }

    // GoogleTest destroys the fixture after TearDown(), so these GL objects are still there while
    // TearDown() runs, and they go before the LmGLTest base part does.
    LmTest::LmGLObjects _gl;
};

// Flags the runtime refuses for a kind are registered all the same as far as the resource's
// bookkeeping goes; development builds stop at the failed call, so those rows run without them.
TEST_F(LmGraphicsResourceGLTest, RegistrationFlagsDecideTheAccess)
{
    // One row gives the outcome of the same flags for both kinds. Access 1 goes with the read-only
    // flag, 2 with write-discard and 3 with no flag. Flag 4, for instance, is refused for a
    // buffer, leaving access 0, but accepted for an image with access 3.
    struct Case
    {
        unsigned int flags;
        int bufferAccess;
        bool bufferAccepted;
        int imageAccess;
        bool imageAccepted;
    };
    const Case cases[] = {
        {0, 3, true, 3, true},  {1, 1, true, 1, true},   {2, 2, true, 2, true},    {4, 0, false, 3, true},
        {8, 0, false, 1, true}, {3, 0, false, 0, false}, {16, 0, false, 0, false},
    };
    // Both objects hold 16 bytes: four floats in the buffer, and 2 x 2 texels of four bytes in the
    // texture.
    const GLuint buffer = _gl.buffer(std::vector<float>(4, 0.0f));
    const GLuint texture = _gl.rgba8Texture(2, 2, std::vector<std::uint8_t>(16, 0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        // Accepted rows run in every build; a refused one, such as flags 4 for a buffer, runs only
        // where the assertion on the runtime's result is compiled out.
        if (c.bufferAccepted || !cAssertions)
        {
            LmGraphicsResource resource;
            const cudaError result = resource.registerBuffer(buffer, c.flags);
            EXPECT_EQ(result == cudaSuccess, c.bufferAccepted) << cudaGetErrorName(result);
            EXPECT_EQ(resource.getAccess(), c.bufferAccess);
            EXPECT_EQ(resource.getFlags(), c.flags);
            // The address type follows from the kind alone: it is set even when the runtime
            // refused the flags.
            EXPECT_EQ(resource.getMappedAddressType(), LmGraphicsResource::ePointerAddress);
            if (!c.bufferAccepted)
            {
                // The refused registration still counts as registered in the bookkeeping, so it is
                // ended here and the destructor finds nothing left to unregister. The runtime's
                // answer is ignored on purpose, as there was no real registration behind it.
                resource.unregister();
            }
        }
        if (c.imageAccepted || !cAssertions)
        {
            LmGraphicsResource resource;
            const cudaError result = resource.registerImage(texture, GL_TEXTURE_RECTANGLE, c.flags);
            EXPECT_EQ(result == cudaSuccess, c.imageAccepted) << cudaGetErrorName(result);
            EXPECT_EQ(resource.getAccess(), c.imageAccess);
            EXPECT_EQ(resource.getFlags(), c.flags);
            // An image is reached through a CUDA array, not a pointer, so its address type stays
            // undefined even after a successful registration.
            EXPECT_EQ(resource.getMappedAddressType(), LmGraphicsResource::eUndefinedAddress);
            if (!c.imageAccepted)
            {
                resource.unregister();
            }
        }
    }
    cudaGetLastError();
}

TEST_F(LmGraphicsResourceGLTest, ImageLifecycleHandsOutItsArrayWhileRegistered)
{
    // The 60 bytes are 5 x 3 texels of four bytes. Unequal sides make a swap of width and height
    // show up in the extent checks below.
    const GLuint texture = _gl.rgba8Texture(5, 3, std::vector<std::uint8_t>(60, 7));
    LmGraphicsResource resource;
    ASSERT_EQ(resource.registerImage(texture, GL_TEXTURE_RECTANGLE, cudaGraphicsRegisterFlagsReadOnly),
              cudaSuccess);
    EXPECT_TRUE(resource.isRegistered());
    EXPECT_EQ(resource.getMemoryType(), LmGraphicsResource::eImageMemory);
    EXPECT_EQ(resource.getMappedAddressType(), LmGraphicsResource::eUndefinedAddress);
    EXPECT_EQ(resource.getGraphicsObject(), texture);

    ASSERT_EQ(resource.map(), cudaSuccess);
    EXPECT_TRUE(resource.isMapped());
    // For an image the untyped address is really a cudaArray_t handle, so it is cast to that and
    // not dereferenced. It may be used only until unmap().
    auto* array = static_cast<cudaArray_t>(resource.getMappedAddress());
    ASSERT_NE(array, nullptr);
    cudaChannelFormatDesc format{};
    cudaExtent extent{};
    unsigned int flags = 0;
    // The array itself is asked for its size and format, which proves that the handle belongs to
    // the registered texture: 5 x 3 elements with 8 bits per channel.
    ASSERT_EQ(cudaArrayGetInfo(&format, &extent, &flags, array), cudaSuccess);
    EXPECT_EQ(extent.width, 5u);
    EXPECT_EQ(extent.height, 3u);
    EXPECT_EQ(format.x, 8);
    EXPECT_EQ(format.w, 8);
    EXPECT_EQ(resource.getMappedAddress(), array) << "the same array for the whole mapping";
    ASSERT_EQ(resource.unmap(), cudaSuccess);
    EXPECT_FALSE(resource.isMapped());

    ASSERT_EQ(resource.unregister(), cudaSuccess);
    EXPECT_FALSE(resource.isRegistered());
    // Unregistering clears only part of the state: object name and flags return to 0, while the
    // memory type and the access (1, from the read-only flag) stay. Neither of these two can
    // therefore tell whether a resource is registered; isRegistered() does that.
    EXPECT_EQ(resource.getMemoryType(), LmGraphicsResource::eImageMemory) << "the last kind is kept";
    EXPECT_EQ(resource.getGraphicsObject(), 0u);
    EXPECT_EQ(resource.getFlags(), 0u);
    EXPECT_EQ(resource.getAccess(), 1);
}

// A resource registered again after unregister (as a resized texture is) maps the new object.
TEST_F(LmGraphicsResourceGLTest, RegistrationCanBeRenewed)
{
    // The textures differ in both dimensions, 2 x 2 against 8 x 4, so an array left over from the
    // first registration could not pass the extent checks.
    const GLuint small = _gl.rgba8Texture(2, 2, std::vector<std::uint8_t>(16, 1));
    const GLuint large = _gl.rgba8Texture(8, 4, std::vector<std::uint8_t>(128, 2));
    LmGraphicsResource resource;
    ASSERT_EQ(resource.registerImage(small, GL_TEXTURE_RECTANGLE, 0), cudaSuccess);
    // The first registration is ended before the second begins; the resource is reused, not
    // replaced.
    ASSERT_EQ(resource.unregister(), cudaSuccess);
    ASSERT_EQ(resource.registerImage(large, GL_TEXTURE_RECTANGLE, 0), cudaSuccess);
    ASSERT_EQ(resource.map(), cudaSuccess);
    cudaChannelFormatDesc format{};
    cudaExtent extent{};
    unsigned int flags = 0;
    ASSERT_EQ(
        cudaArrayGetInfo(&format, &extent, &flags, static_cast<cudaArray_t>(resource.getMappedAddress())),
        cudaSuccess);
    EXPECT_EQ(extent.width, 8u);
    EXPECT_EQ(extent.height, 4u);
    ASSERT_EQ(resource.unmap(), cudaSuccess);
}

TEST_F(LmGraphicsResourceGLTest, DestroyingAMappedResourceUnmapsThenUnregistersIt)
{
    // The buffer starts with ones, so reading back 1 to 6 at the end can only come from the CUDA
    // copy.
    const GLuint buffer = _gl.buffer(std::vector<float>(6, 1.0f));
    const std::vector<float> written = {1, 2, 3, 4, 5, 6};
    // Both counters are read before the resource exists and compared with their later values, so
    // what earlier tests left in them does not matter.
    const size_t allocationsBefore = LmCudaHost::liveAllocationCount();
    const size_t unregisteredWhileMapped = LmCudaHost::unregisteredWhileMappedCount();
    {
        // The resource goes out of scope while mapped, without unmap() or unregister(), which
        // leaves both steps to the destructor.
        LmGraphicsResource resource;
        ASSERT_EQ(resource.registerBuffer(buffer, cudaGraphicsRegisterFlagsNone), cudaSuccess);
        ASSERT_EQ(resource.map(), cudaSuccess);
        void* pointer = resource.getMappedAddress();
        ASSERT_NE(pointer, nullptr);
        ASSERT_EQ(cudaMemcpy(pointer, written.data(), 6 * sizeof(float), cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    // Only unmapping hands what CUDA wrote to GL; the runtime promises nothing of the kind when a mapped
    // resource is unregistered.
    EXPECT_EQ(LmCudaHost::unregisteredWhileMappedCount(), unregisteredWhileMapped) << "unmapped first";
    // GL reads the buffer only after the scope has closed, when the destructor's unmapping has
    // given it back.
    EXPECT_EQ(LmTest::LmGLObjects::bufferContents(buffer, 6), written);
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), allocationsBefore) << "the mapping's memory is released";
}

#ifdef NDEBUG

// The runtime is asked every time; its answer for a state already reached is what the caller sees.
TEST_F(LmGraphicsResourceGLTest, MapAndUnmapAlwaysCallTheRuntime)
{
    const GLuint buffer = _gl.buffer(std::vector<float>(4, 1.0f));
    LmGraphicsResource resource;
    ASSERT_EQ(resource.registerBuffer(buffer, cudaGraphicsRegisterFlagsNone), cudaSuccess);
    EXPECT_EQ(resource.map(), cudaSuccess);
    // A second map() is refused by the runtime, yet the resource stays mapped from the first one.
    // The error would stop at an assertion in other builds, hence the NDEBUG block.
    EXPECT_EQ(resource.map(), cudaErrorUnknown);
    EXPECT_TRUE(resource.isMapped());
    EXPECT_EQ(resource.unmap(), cudaSuccess);
    EXPECT_EQ(resource.unmap(), cudaErrorUnknown);
    EXPECT_FALSE(resource.isMapped());
    // The buffer is still registered here; being unmapped is enough for a null address.
    EXPECT_EQ(resource.getMappedAddress(), nullptr) << "an unmapped buffer hands out nothing";
    cudaGetLastError();
}

// What the runtime answers to a bad object reaches the caller unchanged: the same call made
// directly gives the code the resource must return.
TEST_F(LmGraphicsResourceGLTest, BadObjectsGiveTheRuntimeErrorToTheCaller)
{
    // Buffers and textures have names of their own, handed out lowest free first: a texture may bear a
    // buffer's name, or one that earlier tests freed. The buffer takes a name above every texture's, the
    // names below it reserved (a name not yet bound is no object), so that each case registers what it says.
    const GLuint texture = _gl.rgba8Texture(2, 2, std::vector<std::uint8_t>(16, 0));
    const GLuint depth = _gl.depthTexture(2, 2);
    // The vector keeps each generated name so that GL cannot hand it out again. With texture 1 and
    // depth 2, for example, names 1 and 2 are held back and 3 is taken, unless 3 is a texture too.
    std::vector<GLuint> reserved(1, 0);
    glGenBuffers(1, &reserved.back());
    while (reserved.back() <= std::max(texture, depth) || glIsTexture(reserved.back()))
    {
        // The new slot is added before its address is taken, because push_back may move the
        // elements and would leave an earlier pointer dangling.
        reserved.push_back(0);
        glGenBuffers(1, &reserved.back());
    }
    const GLuint buffer = reserved.back();
    // glGenBuffers only reserves a name; the first bind turns it into a buffer object, and
    // glBufferData gives it 16 bytes of storage.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The row that registers the texture as a buffer means what it says only if no buffer has that
    // name, so the test stops here otherwise.
    ASSERT_FALSE(glIsBuffer(texture)) << "a buffer of the context bears the texture's name";
    // Deleted after every other object is made, so that none takes its name again.
    GLuint deletedBuffer = 0;
    glGenBuffers(1, &deletedBuffer);
    // Binding once makes the name a real object, so the row tests a deleted buffer and not a name
    // that was merely generated.
    glBindBuffer(GL_ARRAY_BUFFER, deletedBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &deletedBuffer);
    // The search starts at 1, since 0 names no object, and stops at the first name that is neither
    // buffer nor texture. A reserved name that was never bound qualifies.
    GLuint noObject = 1;
    while (glIsBuffer(noObject) || glIsTexture(noObject))
        ++noObject;
    struct Case
    {
        const char* what;
        bool image;
        GLuint name;
        // Used only by image rows; buffer rows leave it 0 because buffer registration takes no
        // target.
        GLenum target;
        unsigned int flags;
    };
    const Case cases[] = {
        {"buffer name that is no GL object", false, noObject, 0, 0},
        {"deleted buffer", false, deletedBuffer, 0, 0},
        {"texture registered as a buffer", false, texture, 0, 0},
        {"buffer flags the runtime does not know", false, buffer, 0, 64},
        {"image name that is no GL object", true, noObject, GL_TEXTURE_RECTANGLE, 0},
        {"texture of another target", true, texture, GL_TEXTURE_2D, 0},
        {"buffer registered as an image", true, buffer, GL_TEXTURE_RECTANGLE, 0},
        {"image flags the runtime does not know", true, texture, GL_TEXTURE_RECTANGLE, 3},
        {"depth texture", true, depth, GL_TEXTURE_RECTANGLE, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        cudaGraphicsResource_t probe = nullptr;
        // The direct call comes first and supplies the expected code, so the test depends on no
        // particular error number for each bad object.
        const cudaError expected = c.image ? cudaGraphicsGLRegisterImage(&probe, c.name, c.target, c.flags)
                                           : cudaGraphicsGLRegisterBuffer(&probe, c.name, c.flags);
        // A success would mean that the row is not a bad object after all, and there would be no
        // error to compare with.
        ASSERT_NE(expected, cudaSuccess);
        LmGraphicsResource resource;
        const cudaError result = c.image ? resource.registerImage(c.name, c.target, c.flags)
                                         : resource.registerBuffer(c.name, c.flags);
        EXPECT_EQ(result, expected) << cudaGetErrorName(result);
        // The resource counts as registered although the runtime refused, so mapping is still
        // attempted below and has to fail by itself.
        EXPECT_TRUE(resource.isRegistered());
        EXPECT_NE(resource.map(), cudaSuccess);
        EXPECT_EQ(resource.getMappedAddress(), nullptr);
        // Both calls work on a registration that never took hold; their results are ignored, and
        // they reset the bookkeeping before the destructor runs.
        resource.unmap();
        resource.unregister();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no GL error left by the runtime";
    }
    // This also deletes the buffer used in the table, which is the last name in the vector.
    glDeleteBuffers(static_cast<GLsizei>(reserved.size()), reserved.data());
    cudaGetLastError();
}

TEST_F(LmGraphicsResourceGLTest, ObjectDeletedWhileRegisteredFailsAtTheNextMap)
{
    // Created by hand and not through _gl, because the test itself deletes the buffer while it is
    // registered.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    LmGraphicsResource resource;
    ASSERT_EQ(resource.registerBuffer(buffer, cudaGraphicsRegisterFlagsNone), cudaSuccess);
    // CUDA is not told of the deletion; the loss shows only when map() asks for the object.
    glDeleteBuffers(1, &buffer);
    EXPECT_NE(resource.map(), cudaSuccess);
    EXPECT_EQ(resource.getMappedAddress(), nullptr);
    // The failed map() has still marked the resource as mapped, so both states are undone here,
    // whatever the runtime answers.
    resource.unmap();
    resource.unregister();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    cudaGetLastError();
}

#endif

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
    // The name 17 needs no buffer behind it, because the scheduled failure answers in place of a
    // real registration.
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
    // The flag records that map() was called, not that it worked, so callers have to look at the
    // returned code.
    EXPECT_TRUE(buffer.isMapped());

    LmCudaHost::failCall("cudaGraphicsResourceGetMappedPointer", 1, cudaErrorNotMapped);
    // The address is fetched from the runtime on request; when that query fails the caller gets
    // null, even though isMapped() is true.
    EXPECT_EQ(buffer.getMappedAddress(), nullptr);

    LmCudaHost::failCall("cudaGraphicsUnmapResources", 1, cudaErrorNotReady);
    EXPECT_EQ(buffer.unmap(), cudaErrorNotReady);
    EXPECT_FALSE(buffer.isMapped());

    LmCudaHost::failCall("cudaGraphicsUnregisterResource", 1, cudaErrorInvalidResourceHandle);
    EXPECT_EQ(buffer.unregister(), cudaErrorInvalidResourceHandle);
    EXPECT_FALSE(buffer.isRegistered());
    // Even a refused unregister() forgets the object and flags, so the handle cannot be released
    // by a second attempt.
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
    // The texture-gather flag gives an image access 1, the same as read-only.
    EXPECT_EQ(image.getAccess(), 1);
    // Images fetch their address through the array query and buffers through the pointer query, so
    // each kind needs its own scheduled failure.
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
        // Each callable makes the one runtime call named beside it on a fresh resource; unmap, map
        // and unregister reach the runtime even with nothing registered.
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
        // The statement runs in a child process, so the failure scheduled inside it never reaches
        // the parent. The dot in the pattern stands for the closing quote of the assertion
        // message.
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
    // In this build asking an unregistered resource for its address is treated as a programming
    // error, where an NDEBUG build returns null.
    EXPECT_DEATH(
        {
            LmGraphicsResource resource;
            resource.getMappedAddress();
        },
        "Assertion `false. failed");
}

#endif

#ifndef NDEBUG

using LmGraphicsResourceDeathGLTest = LmGraphicsResourceGLTest;

TEST_F(LmGraphicsResourceDeathGLTest, RegisteringANameThatIsNoGLObjectStopsAtTheAssertion)
{
    // The threadsafe style starts the test program anew for the child, so the fixture is set up
    // again there instead of its state being carried across a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LmGraphicsResource resource;
            resource.registerBuffer(4242, cudaGraphicsRegisterFlagsNone);
        },
        "Assertion `error == cudaSuccess' failed");
}

#endif

} // namespace
