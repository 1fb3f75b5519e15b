// OpenGL sharing of the CUDA stand-in on real GL objects: registration checks, data moved by map
// and unmap, the runtime's error codes, and the GL state left as it was.

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

class LmCudaHostGraphicsInteropGLTest : public LmTest::LmGLTest
{
protected:
    void TearDown() override
    {
        for (cudaGraphicsResource_t resource : _resources)
        {
            cudaGraphicsUnregisterResource(resource);
        }
        if (!_buffers.empty())
        {
            glDeleteBuffers(GLsizei(_buffers.size()), _buffers.data());
        }
        if (!_textures.empty())
        {
            glDeleteTextures(GLsizei(_textures.size()), _textures.data());
        }
        if (!_renderbuffers.empty())
        {
            glDeleteRenderbuffers(GLsizei(_renderbuffers.size()), _renderbuffers.data());
        }
        LmCudaHost::clearFailedCalls();
        cudaGetLastError();
        LmTest::LmGLTest::TearDown();
    }

    GLuint makeBuffer(const std::vector<std::uint32_t>& pValues)
    {
        GLuint buffer = 0;
        glCreateBuffers(1, &buffer);
        glNamedBufferData(buffer, GLsizeiptr(pValues.size() * sizeof(std::uint32_t)), pValues.data(),
                          GL_DYNAMIC_DRAW);
        _buffers.push_back(buffer);
        return buffer;
    }

    std::vector<std::uint32_t> bufferValues(GLuint pBuffer, size_t pCount)
    {
        std::vector<std::uint32_t> values(pCount);
        glGetNamedBufferSubData(pBuffer, 0, GLsizeiptr(pCount * sizeof(std::uint32_t)), values.data());
        return values;
    }

    // A texture of one level with the given texels (tightly packed rows of the pixel format).
    GLuint makeTexture(GLenum pTarget, GLenum pInternalFormat, int pWidth, int pHeight, GLenum pFormat,
                       GLenum pType, const void* pTexels)
    {
        GLuint texture = 0;
        glCreateTextures(pTarget, 1, &texture);
        glTextureStorage2D(texture, 1, pInternalFormat, pWidth, pHeight);
        if (pTexels != nullptr)
        {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTextureSubImage2D(texture, 0, 0, 0, pWidth, pHeight, pFormat, pType, pTexels);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        _textures.push_back(texture);
        return texture;
    }

    GLuint makeRgba8(GLenum pTarget, int pWidth, int pHeight, const std::vector<std::uint8_t>& pTexels)
    {
        return makeTexture(pTarget, GL_RGBA8, pWidth, pHeight, GL_RGBA, GL_UNSIGNED_BYTE, pTexels.data());
    }

    std::vector<std::uint8_t> rgba8Texels(GLuint pTexture, int pWidth, int pHeight)
    {
        std::vector<std::uint8_t> texels(size_t(pWidth * pHeight * 4));
        glGetTextureImage(pTexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
        return texels;
    }

    GLuint makeRenderbuffer(GLenum pInternalFormat, int pWidth, int pHeight, int pSamples = 0)
    {
        GLuint renderbuffer = 0;
        glCreateRenderbuffers(1, &renderbuffer);
        glNamedRenderbufferStorageMultisample(renderbuffer, pSamples, pInternalFormat, pWidth, pHeight);
        _renderbuffers.push_back(renderbuffer);
        return renderbuffer;
    }

    // Registers and remembers the resource for clean-up; the result of the call is returned.
    cudaError_t registerBuffer(GLuint pBuffer, unsigned int pFlags, cudaGraphicsResource_t* pResource)
    {
        cudaError_t result = cudaGraphicsGLRegisterBuffer(pResource, pBuffer, pFlags);
        if (result == cudaSuccess)
        {
            _resources.push_back(*pResource);
        }
        return result;
    }

    cudaError_t registerImage(GLuint pImage, GLenum pTarget, unsigned int pFlags,
                              cudaGraphicsResource_t* pResource)
    {
        cudaError_t result = cudaGraphicsGLRegisterImage(pResource, pImage, pTarget, pFlags);
        if (result == cudaSuccess)
        {
            _resources.push_back(*pResource);
        }
        return result;
    }

    void forget(cudaGraphicsResource_t pResource)
    {
        _resources.erase(std::remove(_resources.begin(), _resources.end(), pResource), _resources.end());
    }

    // Maps one registered image and hands out the array of its level 0.
    void mapImage(cudaGraphicsResource_t pResource, cudaArray_t* pArray)
    {
        ASSERT_EQ(cudaGraphicsMapResources(1, &pResource), cudaSuccess);
        ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(pArray, pResource, 0, 0), cudaSuccess);
    }

    // The first bytes of a mapped array, as many as pExpected holds, are pExpected.
    void expectArrayHolds(cudaArray_t pArray, const std::vector<std::uint8_t>& pExpected)
    {
        std::vector<std::uint8_t> bytes(pExpected.size());
        ASSERT_EQ(cudaMemcpyFromArray(bytes.data(), pArray, 0, 0, bytes.size(), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(bytes, pExpected);
    }

    // What a read-only registration of its own finds in an image when it maps it.
    void expectReadOnlyMappingHolds(GLuint pImage, GLenum pTarget, const std::vector<std::uint8_t>& pExpected)
    {
        cudaGraphicsResource_t reader = nullptr;
        ASSERT_EQ(registerImage(pImage, pTarget, cudaGraphicsRegisterFlagsReadOnly, &reader), cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_NO_FATAL_FAILURE(mapImage(reader, &array));
        ASSERT_NO_FATAL_FAILURE(expectArrayHolds(array, pExpected));
        ASSERT_EQ(cudaGraphicsUnmapResources(1, &reader), cudaSuccess);
    }

    std::vector<cudaGraphicsResource_t> _resources;
    std::vector<GLuint> _buffers;
    std::vector<GLuint> _textures;
    std::vector<GLuint> _renderbuffers;
};

// What mapping with some registration flags does with the data.
struct AccessCase
{
    unsigned int flags;
    bool readsGL;    // the mapped memory starts with the GL data
    bool writesBack; // what host code wrote reaches GL
};

void expectChannelFormat(const cudaChannelFormatDesc& pDesc, const cudaChannelFormatDesc& pExpected)
{
    EXPECT_EQ(pDesc.x, pExpected.x);
    EXPECT_EQ(pDesc.y, pExpected.y);
    EXPECT_EQ(pDesc.z, pExpected.z);
    EXPECT_EQ(pDesc.w, pExpected.w);
    EXPECT_EQ(pDesc.f, pExpected.f);
}

// A resource description of a mapped array, for texture and surface objects.
cudaResourceDesc arrayResource(cudaArray_t pArray)
{
    cudaResourceDesc desc{};
    desc.resType = cudaResourceTypeArray;
    desc.res.array.array = pArray;
    return desc;
}

// RGBA8 texels (x, y, x + y, 255), row after row.
std::vector<std::uint8_t> gradient(int pWidth, int pHeight)
{
    std::vector<std::uint8_t> texels(size_t(pWidth * pHeight * 4));
    for (int y = 0; y < pHeight; ++y)
    {
        for (int x = 0; x < pWidth; ++x)
        {
            std::uint8_t* texel = &texels[size_t((y * pWidth + x) * 4)];
            texel[0] = std::uint8_t(x);
            texel[1] = std::uint8_t(y);
            texel[2] = std::uint8_t(x + y);
            texel[3] = 255;
        }
    }
    return texels;
}

TEST_F(LmCudaHostGraphicsInteropGLTest, BufferRoundTripDoublesEveryValueThroughTheMappedPointer)
{
    const std::vector<std::uint32_t> values = {1, 2, 3, 4, 5, 1000, 0x40000000u};
    GLuint buffer = makeBuffer(values);
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(registerBuffer(buffer, cudaGraphicsRegisterFlagsNone, &resource), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    void* pointer = nullptr;
    size_t size = 0;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, &size, resource), cudaSuccess);
    EXPECT_EQ(size, values.size() * sizeof(std::uint32_t));
    EXPECT_TRUE(LmCudaHost::isDevicePointer(pointer, size));

    std::vector<std::uint32_t> device(values.size());
    ASSERT_EQ(cudaMemcpy(device.data(), pointer, size, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(device, values);
    for (std::uint32_t& value : device)
    {
        value *= 2;
    }
    ASSERT_EQ(cudaMemcpy(pointer, device.data(), size, cudaMemcpyHostToDevice), cudaSuccess);
    // GL keeps its own copy until the unmapping gives the data back.
    EXPECT_EQ(bufferValues(buffer, values.size()), values);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(bufferValues(buffer, values.size()), device);
    // The memory is CUDA's only while mapped.
    EXPECT_FALSE(LmCudaHost::isDevicePointer(pointer, 1));
    EXPECT_EQ(cudaMemset(pointer, 0, size), cudaErrorInvalidDevicePointer);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, BufferAccessFlagsDecideWhatIsReadAndWrittenBack)
{
    const AccessCase cases[] = {
        {cudaGraphicsRegisterFlagsNone, true, true},
        {cudaGraphicsRegisterFlagsReadOnly, true, false},
        {cudaGraphicsRegisterFlagsWriteDiscard, false, true},
    };
    for (const AccessCase& c : cases)
    {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        const std::vector<std::uint32_t> values = {7, 8, 9, 10};
        GLuint buffer = makeBuffer(values);
        cudaGraphicsResource_t resource = nullptr;
        ASSERT_EQ(registerBuffer(buffer, c.flags, &resource), cudaSuccess);
        ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
        void* pointer = nullptr;
        size_t size = 0;
        ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, &size, resource), cudaSuccess);
        std::vector<std::uint8_t> bytes(size);
        std::memcpy(bytes.data(), pointer, size);
        if (c.readsGL)
        {
            EXPECT_EQ(std::memcmp(bytes.data(), values.data(), size), 0);
        }
        else
        {
            EXPECT_EQ(bytes, std::vector<std::uint8_t>(size, LmCudaHost::cWriteDiscardFill));
        }
        ASSERT_EQ(cudaMemset(pointer, 0x11, size), cudaSuccess);
        ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
        const std::vector<std::uint32_t> expected =
            c.writesBack ? std::vector<std::uint32_t>(values.size(), 0x11111111u) : values;
        EXPECT_EQ(bufferValues(buffer, values.size()), expected);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ImmutableBufferWithoutDynamicUpdatesStillTakesItsDataBack)
{
    const std::vector<std::uint32_t> values = {1, 2, 3, 4};
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    _buffers.push_back(buffer);
    glNamedBufferStorage(buffer, GLsizeiptr(values.size() * 4), values.data(), 0);
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(registerBuffer(buffer, cudaGraphicsRegisterFlagsNone, &resource), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
    void* pointer = nullptr;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaSuccess);
    static_cast<std::uint32_t*>(pointer)[2] = 42;
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
    EXPECT_EQ(bufferValues(buffer, values.size()), (std::vector<std::uint32_t>{1, 2, 42, 4}));
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ImageMapsLevelZeroIntoAnArrayOfItsSizeAndFormat)
{
    const int width = 5;
    const int height = 3;
    const std::vector<std::uint8_t> texels = gradient(width, height);
    for (GLenum target : {GLenum(GL_TEXTURE_2D), GLenum(GL_TEXTURE_RECTANGLE)})
    {
        SCOPED_TRACE("target " + std::to_string(target));
        GLuint texture = makeRgba8(target, width, height, texels);
        cudaGraphicsResource_t resource = nullptr;
        ASSERT_EQ(registerImage(texture, target, cudaGraphicsRegisterFlagsSurfaceLoadStore, &resource),
                  cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
        cudaChannelFormatDesc desc{};
        cudaExtent extent{};
        unsigned int flags = 0;
        ASSERT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, array), cudaSuccess);
        expectChannelFormat(desc, {8, 8, 8, 8, cudaChannelFormatKindUnsigned});
        EXPECT_EQ(extent.width, size_t(width));
        EXPECT_EQ(extent.height, size_t(height));
        EXPECT_NE(flags & cudaArraySurfaceLoadStore, 0u);

        ASSERT_NO_FATAL_FAILURE(expectArrayHolds(array, texels));
        // Texel (2, 1) painted white by host code.
        const std::uint8_t white[4] = {255, 255, 255, 255};
        ASSERT_EQ(cudaMemcpyToArray(array, 2 * 4, 1, white, 4, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
        std::vector<std::uint8_t> expected = texels;
        std::memcpy(&expected[(1 * width + 2) * 4], white, 4);
        EXPECT_EQ(rgba8Texels(texture, width, height), expected);
        // The array is the mapping's: gone for CUDA once unmapped.
        EXPECT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, array), cudaErrorInvalidResourceHandle);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ReadOnlyImageIsUnchangedAfterUnmapAndWriteDiscardStartsFromThePattern)
{
    const int width = 4;
    const int height = 2;
    const std::vector<std::uint8_t> texels = gradient(width, height);
    const std::vector<std::uint8_t> written(texels.size(), 0x5A);
    const AccessCase cases[] = {
        {cudaGraphicsRegisterFlagsNone, true, true},
        {cudaGraphicsRegisterFlagsReadOnly, true, false},
        {cudaGraphicsRegisterFlagsWriteDiscard, false, true},
        {cudaGraphicsRegisterFlagsSurfaceLoadStore, true, true},
        {cudaGraphicsRegisterFlagsTextureGather, true, true},
        {cudaGraphicsRegisterFlagsReadOnly | cudaGraphicsRegisterFlagsTextureGather, true, false},
    };
    for (const AccessCase& c : cases)
    {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        GLuint texture = makeRgba8(GL_TEXTURE_2D, width, height, texels);
        cudaGraphicsResource_t resource = nullptr;
        ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, c.flags, &resource), cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
        ASSERT_NO_FATAL_FAILURE(expectArrayHolds(
            array,
            c.readsGL ? texels : std::vector<std::uint8_t>(texels.size(), LmCudaHost::cWriteDiscardFill)));
        ASSERT_EQ(cudaMemcpyToArray(array, 0, 0, written.data(), written.size(), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
        EXPECT_EQ(rgba8Texels(texture, width, height), c.writesBack ? written : texels);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, RenderbufferRoundTrip)
{
    const int width = 3;
    const int height = 2;
    GLuint renderbuffer = makeRenderbuffer(GL_RGBA8, width, height);
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(registerImage(renderbuffer, GL_RENDERBUFFER, cudaGraphicsRegisterFlagsWriteDiscard, &resource),
              cudaSuccess);
    const std::vector<std::uint8_t> texels = gradient(width, height);
    cudaArray_t array = nullptr;
    ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
    ASSERT_EQ(cudaMemcpyToArray(array, 0, 0, texels.data(), texels.size(), cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);

    // Read back through a framebuffer, as GL reads a render buffer.
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    std::vector<std::uint8_t> read(texels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &framebuffer);
    EXPECT_EQ(read, texels);

    // And it maps back with what was written.
    expectReadOnlyMappingHolds(renderbuffer, GL_RENDERBUFFER, texels);
}

struct RegistrationCase
{
    const char* name;
    std::function<cudaError_t(cudaGraphicsResource_t*)> call;
    cudaError_t expected;
};

TEST_F(LmCudaHostGraphicsInteropGLTest, RegistrationRefusesWhatCannotBeShared)
{
    GLuint buffer = makeBuffer({1, 2, 3});
    GLuint emptyBuffer = 0;
    glCreateBuffers(1, &emptyBuffer);
    _buffers.push_back(emptyBuffer);
    GLuint namedOnly = 0; // generated but never bound: a name, no object
    glGenBuffers(1, &namedOnly);
    _buffers.push_back(namedOnly);
    GLuint deletedBuffer = 0;
    glCreateBuffers(1, &deletedBuffer);
    glDeleteBuffers(1, &deletedBuffer);

    GLuint texture = makeRgba8(GL_TEXTURE_2D, 2, 2, gradient(2, 2));
    GLuint noStorage = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &noStorage);
    _textures.push_back(noStorage);
    GLuint deletedTexture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &deletedTexture);
    glDeleteTextures(1, &deletedTexture);
    GLuint depth = makeTexture(GL_TEXTURE_2D, GL_DEPTH_COMPONENT24, 2, 2, GL_NONE, GL_NONE, nullptr);
    GLuint rgb = makeTexture(GL_TEXTURE_2D, GL_RGB8, 2, 2, GL_NONE, GL_NONE, nullptr);
    GLuint volume = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &volume);
    glTextureStorage3D(volume, 1, GL_RGBA8, 2, 2, 2);
    _textures.push_back(volume);
    GLuint oneDimensional = 0;
    glCreateTextures(GL_TEXTURE_1D, 1, &oneDimensional);
    glTextureStorage1D(oneDimensional, 1, GL_RGBA8, 4);
    _textures.push_back(oneDimensional);
    GLuint depthStencil = makeRenderbuffer(GL_DEPTH24_STENCIL8, 2, 2);
    GLuint multisampled = makeRenderbuffer(GL_RGBA8, 2, 2, 4);
    const GLuint unknownName = 987654;

    auto buffers = [](GLuint pBuffer, unsigned int pFlags)
    {
        return [=](cudaGraphicsResource_t* pResource)
        { return cudaGraphicsGLRegisterBuffer(pResource, pBuffer, pFlags); };
    };
    auto images = [](GLuint pImage, GLenum pTarget, unsigned int pFlags)
    {
        return [=](cudaGraphicsResource_t* pResource)
        { return cudaGraphicsGLRegisterImage(pResource, pImage, pTarget, pFlags); };
    };
    const RegistrationCase cases[] = {
        {"buffer into a null handle pointer",
         [&](cudaGraphicsResource_t*) { return cudaGraphicsGLRegisterBuffer(nullptr, buffer, 0); },
         cudaErrorInvalidValue},
        {"buffer name 0", buffers(0, 0), cudaErrorInvalidResourceHandle},
        {"buffer name of no object", buffers(unknownName, 0), cudaErrorInvalidResourceHandle},
        {"buffer name generated but never bound", buffers(namedOnly, 0), cudaErrorInvalidResourceHandle},
        {"deleted buffer", buffers(deletedBuffer, 0), cudaErrorInvalidResourceHandle},
        {"buffer without storage", buffers(emptyBuffer, 0), cudaErrorInvalidValue},
        {"buffer, read-only and write-discard together", buffers(buffer, 3), cudaErrorInvalidValue},
        {"buffer with the surface flag of images", buffers(buffer, cudaGraphicsRegisterFlagsSurfaceLoadStore),
         cudaErrorInvalidValue},
        {"buffer with the gather flag of images", buffers(buffer, cudaGraphicsRegisterFlagsTextureGather),
         cudaErrorInvalidValue},
        {"buffer with an unknown flag", buffers(buffer, 16), cudaErrorInvalidValue},
        {"image into a null handle pointer",
         [&](cudaGraphicsResource_t*)
         { return cudaGraphicsGLRegisterImage(nullptr, texture, GL_TEXTURE_2D, 0); },
         cudaErrorInvalidValue},
        {"image, read-only and write-discard together", images(texture, GL_TEXTURE_2D, 3),
         cudaErrorInvalidValue},
        {"image with an unknown flag", images(texture, GL_TEXTURE_2D, 32), cudaErrorInvalidValue},
        {"image target 0", images(texture, 0, 0), cudaErrorInvalidValue},
        {"one-dimensional target", images(oneDimensional, GL_TEXTURE_1D, 0), cudaErrorInvalidValue},
        {"buffer texture target", images(texture, GL_TEXTURE_BUFFER, 0), cudaErrorInvalidValue},
        {"texture of another target", images(texture, GL_TEXTURE_RECTANGLE, 0), cudaErrorInvalidValue},
        {"one-dimensional texture as two-dimensional", images(oneDimensional, GL_TEXTURE_2D, 0),
         cudaErrorInvalidValue},
        {"three-dimensional texture", images(volume, GL_TEXTURE_3D, 0), cudaErrorNotSupported},
        {"texture name of no object", images(unknownName, GL_TEXTURE_2D, 0), cudaErrorInvalidResourceHandle},
        {"deleted texture", images(deletedTexture, GL_TEXTURE_2D, 0), cudaErrorInvalidResourceHandle},
        {"texture without storage", images(noStorage, GL_TEXTURE_2D, 0), cudaErrorInvalidValue},
        {"depth texture", images(depth, GL_TEXTURE_2D, 0), cudaErrorInvalidValue},
        {"three-channel texture", images(rgb, GL_TEXTURE_2D, 0), cudaErrorInvalidValue},
        {"render buffer name of no object", images(unknownName, GL_RENDERBUFFER, 0),
         cudaErrorInvalidResourceHandle},
        {"depth-stencil render buffer", images(depthStencil, GL_RENDERBUFFER, 0), cudaErrorInvalidValue},
        {"multisampled render buffer", images(multisampled, GL_RENDERBUFFER, 0), cudaErrorInvalidValue},
    };
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (const RegistrationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        cudaGraphicsResource_t resource = nullptr;
        EXPECT_EQ(c.call(&resource), c.expected);
        EXPECT_EQ(resource, nullptr);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

struct FormatCase
{
    GLenum internalFormat;
    cudaChannelFormatDesc channels; // f = cudaChannelFormatKindNone: refused
};

TEST_F(LmCudaHostGraphicsInteropGLTest, ImageFormatsGiveTheirChannelFormat)
{
    const cudaChannelFormatKind u = cudaChannelFormatKindUnsigned;
    const cudaChannelFormatKind s = cudaChannelFormatKindSigned;
    const cudaChannelFormatKind f = cudaChannelFormatKindFloat;
    const cudaChannelFormatDesc refused{0, 0, 0, 0, cudaChannelFormatKindNone};
    const FormatCase cases[] = {
        {GL_R8, {8, 0, 0, 0, u}},
        {GL_RG8, {8, 8, 0, 0, u}},
        {GL_RGBA8, {8, 8, 8, 8, u}},
        {GL_R16, {16, 0, 0, 0, u}},
        {GL_RGBA16, {16, 16, 16, 16, u}},
        {GL_R16F, {16, 0, 0, 0, f}},
        {GL_RG16F, {16, 16, 0, 0, f}},
        {GL_RGBA16F, {16, 16, 16, 16, f}},
        {GL_R32F, {32, 0, 0, 0, f}},
        {GL_RG32F, {32, 32, 0, 0, f}},
        {GL_RGBA32F, {32, 32, 32, 32, f}},
        {GL_R8UI, {8, 0, 0, 0, u}},
        {GL_RG16I, {16, 16, 0, 0, s}},
        {GL_RGBA32UI, {32, 32, 32, 32, u}},
        {GL_R32I, {32, 0, 0, 0, s}},
        {GL_LUMINANCE8, {8, 0, 0, 0, u}},
        {GL_LUMINANCE8_ALPHA8, {8, 8, 0, 0, u}},
        {GL_RGB8, refused},
        {GL_RGB32F, refused},
        {GL_SRGB8_ALPHA8, refused},
        {GL_RGB10_A2, refused},
        {GL_R11F_G11F_B10F, refused},
        {GL_DEPTH_COMPONENT16, refused},
        {GL_DEPTH_COMPONENT32F, refused},
        {GL_DEPTH24_STENCIL8, refused},
        {GL_DEPTH32F_STENCIL8, refused},
        {GL_STENCIL_INDEX8, refused},
    };
    for (const FormatCase& c : cases)
    {
        SCOPED_TRACE("internal format " + std::to_string(c.internalFormat));
        GLuint texture = makeTexture(GL_TEXTURE_2D, c.internalFormat, 3, 2, GL_NONE, GL_NONE, nullptr);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        cudaGraphicsResource_t resource = nullptr;
        cudaError_t registered =
            registerImage(texture, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsNone, &resource);
        if (c.channels.f == cudaChannelFormatKindNone)
        {
            EXPECT_EQ(registered, cudaErrorInvalidValue);
            continue;
        }
        ASSERT_EQ(registered, cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
        cudaChannelFormatDesc desc{};
        cudaExtent extent{};
        ASSERT_EQ(cudaArrayGetInfo(&desc, &extent, nullptr, array), cudaSuccess);
        expectChannelFormat(desc, c.channels);
        EXPECT_EQ(extent.width, 3u);
        EXPECT_EQ(extent.height, 2u);
        ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, FloatAndHalfTexelsTravelUnchanged)
{
    const std::vector<float> values = {0.5f, -1.25f, 1e-3f, 65504.0f, 3.0f, -0.0f};
    GLuint r32f = makeTexture(GL_TEXTURE_2D, GL_R32F, 3, 2, GL_RED, GL_FLOAT, values.data());
    // Half floats 1.5 and -2 in two channels.
    const std::vector<std::uint16_t> halves = {0x3E00, 0xC000};
    GLuint rg16f = makeTexture(GL_TEXTURE_2D, GL_RG16F, 1, 1, GL_RG, GL_HALF_FLOAT, halves.data());
    cudaGraphicsResource_t resources[2] = {};
    ASSERT_EQ(registerImage(r32f, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsNone, &resources[0]), cudaSuccess);
    ASSERT_EQ(registerImage(rg16f, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsNone, &resources[1]), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(2, resources), cudaSuccess);
    cudaArray_t floats = nullptr;
    cudaArray_t pair = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&floats, resources[0], 0, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&pair, resources[1], 0, 0), cudaSuccess);
    std::vector<float> mapped(values.size());
    ASSERT_EQ(cudaMemcpy2DFromArray(mapped.data(), 12, floats, 0, 0, 12, 2, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(std::memcmp(mapped.data(), values.data(), values.size() * sizeof(float)), 0);
    std::vector<std::uint16_t> mappedHalves(2);
    ASSERT_EQ(cudaMemcpyFromArray(mappedHalves.data(), pair, 0, 0, 4, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(mappedHalves, halves);
    ASSERT_EQ(cudaGraphicsUnmapResources(2, resources), cudaSuccess);
}

struct CallCase
{
    const char* name;
    std::function<cudaError_t()> call;
    cudaError_t expected;
};

// Each call answers with its code and leaves the same code as the last error.
template <size_t N> void expectAnswers(const CallCase (&pCases)[N])
{
    for (const CallCase& c : pCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, MappingCallsAnswerWithTheRuntimeErrorCodes)
{
    GLuint buffer = makeBuffer({1, 2, 3, 4});
    GLuint texture = makeRgba8(GL_TEXTURE_2D, 2, 2, gradient(2, 2));
    cudaGraphicsResource_t bufferResource = nullptr;
    cudaGraphicsResource_t imageResource = nullptr;
    cudaGraphicsResource_t unregistered = nullptr;
    ASSERT_EQ(registerBuffer(buffer, 0, &bufferResource), cudaSuccess);
    ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, 0, &imageResource), cudaSuccess);
    ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&unregistered, buffer, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnregisterResource(unregistered), cudaSuccess);
    int notAResource = 0;
    cudaGraphicsResource_t unknown = reinterpret_cast<cudaGraphicsResource_t>(&notAResource);
    cudaGraphicsResource_t none = nullptr;
    void* pointer = nullptr;
    size_t size = 0;
    cudaArray_t array = nullptr;
    cudaStream_t otherStream = reinterpret_cast<cudaStream_t>(&notAResource);

    const CallCase unmappedCases[] = {
        {"unmap a resource that is not mapped",
         [&] { return cudaGraphicsUnmapResources(1, &bufferResource); }, cudaErrorUnknown},
        {"pointer of a resource that is not mapped",
         [&] { return cudaGraphicsResourceGetMappedPointer(&pointer, &size, bufferResource); },
         cudaErrorUnknown},
        {"array of a resource that is not mapped",
         [&] { return cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 0, 0); },
         cudaErrorUnknown},
        {"map a null handle", [&] { return cudaGraphicsMapResources(1, &none); },
         cudaErrorInvalidResourceHandle},
        {"map an unknown handle", [&] { return cudaGraphicsMapResources(1, &unknown); },
         cudaErrorInvalidResourceHandle},
        {"map an unregistered handle", [&] { return cudaGraphicsMapResources(1, &unregistered); },
         cudaErrorInvalidResourceHandle},
        {"map the same resource twice in one call",
         [&]
         {
             cudaGraphicsResource_t twice[] = {bufferResource, imageResource, bufferResource};
             return cudaGraphicsMapResources(3, twice);
         },
         cudaErrorInvalidResourceHandle},
        {"map a negative count", [&] { return cudaGraphicsMapResources(-1, &bufferResource); },
         cudaErrorInvalidValue},
        {"map a null list", [&] { return cudaGraphicsMapResources(1, nullptr); }, cudaErrorInvalidValue},
        {"map on a stream that does not exist",
         [&] { return cudaGraphicsMapResources(1, &bufferResource, otherStream); },
         cudaErrorInvalidResourceHandle},
        {"unmap an unknown handle", [&] { return cudaGraphicsUnmapResources(1, &unknown); },
         cudaErrorInvalidResourceHandle},
        {"pointer of an unregistered handle",
         [&] { return cudaGraphicsResourceGetMappedPointer(&pointer, &size, unregistered); },
         cudaErrorInvalidResourceHandle},
        {"array of a null handle",
         [&] { return cudaGraphicsSubResourceGetMappedArray(&array, nullptr, 0, 0); },
         cudaErrorInvalidResourceHandle},
        {"unregister a null handle", [&] { return cudaGraphicsUnregisterResource(nullptr); },
         cudaErrorInvalidResourceHandle},
        {"unregister twice", [&] { return cudaGraphicsUnregisterResource(unregistered); },
         cudaErrorInvalidResourceHandle},
    };
    expectAnswers(unmappedCases);
    // None of the refused map calls mapped anything.
    EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, &size, bufferResource), cudaErrorUnknown);

    cudaGraphicsResource_t both[] = {bufferResource, imageResource};
    ASSERT_EQ(cudaGraphicsMapResources(2, both), cudaSuccess);
    const CallCase mappedCases[] = {
        {"map a resource that is already mapped", [&] { return cudaGraphicsMapResources(1, &imageResource); },
         cudaErrorUnknown},
        {"array of a buffer",
         [&] { return cudaGraphicsSubResourceGetMappedArray(&array, bufferResource, 0, 0); },
         cudaErrorUnknown},
        {"pointer of an image",
         [&] { return cudaGraphicsResourceGetMappedPointer(&pointer, &size, imageResource); },
         cudaErrorUnknown},
        {"array index 1", [&] { return cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 1, 0); },
         cudaErrorInvalidValue},
        {"mip level 1", [&] { return cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 0, 1); },
         cudaErrorInvalidValue},
        {"pointer into a null pointer",
         [&] { return cudaGraphicsResourceGetMappedPointer(nullptr, &size, bufferResource); },
         cudaErrorInvalidValue},
        {"array into a null pointer",
         [&] { return cudaGraphicsSubResourceGetMappedArray(nullptr, imageResource, 0, 0); },
         cudaErrorInvalidValue},
        {"free the array of a mapping",
         [&]
         {
             cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 0, 0);
             return cudaFreeArray(array);
         },
         cudaErrorInvalidValue},
        {"free the memory of a mapping",
         [&]
         {
             cudaGraphicsResourceGetMappedPointer(&pointer, &size, bufferResource);
             return cudaFree(pointer);
         },
         cudaErrorInvalidDevicePointer},
    };
    expectAnswers(mappedCases);
    // The failed calls left both mapped and usable.
    EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, &size, bufferResource), cudaSuccess);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 0, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnmapResources(2, both), cudaSuccess);
    EXPECT_EQ(cudaGraphicsMapResources(0, nullptr), cudaSuccess);
}

// Only unmapping promises GL what CUDA wrote; unregistering a mapped resource releases the mapping, writes
// nothing back, and is counted, so callers can be held to unmap first.
TEST_F(LmCudaHostGraphicsInteropGLTest, UnregisteringAMappedResourceReleasesItWithoutWritingBack)
{
    GLuint buffer = makeBuffer({5, 6});
    for (bool unmapFirst : {true, false})
    {
        SCOPED_TRACE(unmapFirst ? "unmapped, then unregistered" : "unregistered while mapped");
        cudaGraphicsResource_t resource = nullptr;
        ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, buffer, cudaGraphicsRegisterFlagsNone),
                  cudaSuccess);
        ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
        void* pointer = nullptr;
        ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaSuccess);
        static_cast<std::uint32_t*>(pointer)[1] = unmapFirst ? 60 : 70;
        const size_t liveBefore = LmCudaHost::liveAllocationCount();
        const size_t countBefore = LmCudaHost::unregisteredWhileMappedCount();
        if (unmapFirst)
        {
            ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
        }
        ASSERT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
        EXPECT_EQ(bufferValues(buffer, 2), (std::vector<std::uint32_t>{5, 60}));
        EXPECT_EQ(LmCudaHost::liveAllocationCount(), liveBefore - 1);
        EXPECT_EQ(LmCudaHost::unregisteredWhileMappedCount(), countBefore + (unmapFirst ? 0 : 1));
        EXPECT_EQ(cudaGraphicsMapResources(1, &resource), cudaErrorInvalidResourceHandle);
        cudaGetLastError();
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, DeletedGLObjectsAreFoundAtTheNextMapping)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, 16, nullptr, GL_STATIC_DRAW);
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, 2, 2);
    cudaGraphicsResource_t resources[2] = {};
    ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resources[0], buffer, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphicsGLRegisterImage(&resources[1], texture, GL_TEXTURE_2D, 0), cudaSuccess);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
    for (cudaGraphicsResource_t& resource : resources)
    {
        EXPECT_EQ(cudaGraphicsMapResources(1, &resource), cudaErrorUnknown);
        EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaErrorUnknown); // it never got mapped
        EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ObjectDeletedWhileMappedIsUnmappedWithAnError)
{
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, 16, nullptr, GL_STATIC_DRAW);
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(registerBuffer(buffer, 0, &resource), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
    void* pointer = nullptr;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaSuccess);
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaErrorUnknown);
    EXPECT_FALSE(LmCudaHost::isDevicePointer(pointer, 1));
    EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaErrorUnknown);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(LmCudaHostGraphicsInteropGLTest, AFailingResourceLeavesTheWholeMapCallUndone)
{
    GLuint good = makeBuffer({1, 2});
    GLuint doomed = 0;
    glCreateBuffers(1, &doomed);
    glNamedBufferData(doomed, 8, nullptr, GL_STATIC_DRAW);
    cudaGraphicsResource_t resources[2] = {};
    ASSERT_EQ(registerBuffer(good, 0, &resources[0]), cudaSuccess);
    ASSERT_EQ(registerBuffer(doomed, 0, &resources[1]), cudaSuccess);
    glDeleteBuffers(1, &doomed);
    const size_t liveBefore = LmCudaHost::liveAllocationCount();
    EXPECT_EQ(cudaGraphicsMapResources(2, resources), cudaErrorUnknown);
    void* pointer = nullptr;
    EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resources[0]), cudaErrorUnknown);
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), liveBefore);
    EXPECT_EQ(cudaGraphicsMapResources(1, &resources[0]), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resources[0]), cudaSuccess);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ScheduledFailuresReachEverySharingCall)
{
    GLuint buffer = makeBuffer({1});
    GLuint texture = makeRgba8(GL_TEXTURE_2D, 1, 1, gradient(1, 1));
    cudaGraphicsResource_t bufferResource = nullptr;
    cudaGraphicsResource_t imageResource = nullptr;
    ASSERT_EQ(registerBuffer(buffer, 0, &bufferResource), cudaSuccess);
    ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, 0, &imageResource), cudaSuccess);
    cudaGraphicsResource_t extra = nullptr;
    void* pointer = nullptr;
    cudaArray_t array = nullptr;
    cudaGraphicsResource_t both[] = {bufferResource, imageResource};
    // In calling order, so that each call finds the state the one before left when it succeeds.
    const std::pair<const char*, std::function<cudaError_t()>> calls[] = {
        {"cudaGraphicsGLRegisterBuffer", [&] { return cudaGraphicsGLRegisterBuffer(&extra, buffer, 0); }},
        {"cudaGraphicsUnregisterResource", [&] { return cudaGraphicsUnregisterResource(extra); }},
        {"cudaGraphicsGLRegisterImage",
         [&] { return cudaGraphicsGLRegisterImage(&extra, texture, GL_TEXTURE_2D, 0); }},
        {"cudaGraphicsUnregisterResource", [&] { return cudaGraphicsUnregisterResource(extra); }},
        {"cudaGraphicsMapResources", [&] { return cudaGraphicsMapResources(2, both); }},
        {"cudaGraphicsResourceGetMappedPointer",
         [&] { return cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, bufferResource); }},
        {"cudaGraphicsSubResourceGetMappedArray",
         [&] { return cudaGraphicsSubResourceGetMappedArray(&array, imageResource, 0, 0); }},
        {"cudaGraphicsUnmapResources", [&] { return cudaGraphicsUnmapResources(2, both); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        LmCudaHost::failCall(call.first, 1, cudaErrorMemoryAllocation);
        EXPECT_EQ(call.second(), cudaErrorMemoryAllocation);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(call.second(), cudaSuccess);
    }
    EXPECT_NE(pointer, nullptr);
    EXPECT_NE(array, nullptr);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, WithoutACurrentContextGLWorkIsRefused)
{
    GLuint buffer = makeBuffer({3, 4});
    cudaGraphicsResource_t resource = nullptr;
    cudaGraphicsResource_t readOnly = nullptr;
    ASSERT_EQ(registerBuffer(buffer, cudaGraphicsRegisterFlagsNone, &resource), cudaSuccess);
    ASSERT_EQ(registerBuffer(buffer, cudaGraphicsRegisterFlagsReadOnly, &readOnly), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &readOnly), cudaSuccess);
    // A new thread has no current GL context.
    std::thread(
        [&]
        {
            cudaGraphicsResource_t refused = nullptr;
            EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&refused, buffer, 0), cudaErrorInvalidGraphicsContext);
            EXPECT_EQ(refused, nullptr);
            EXPECT_EQ(cudaGraphicsMapResources(1, &resource), cudaErrorInvalidGraphicsContext);
            // What needs no GL works anywhere: the pointer of a mapping, and unmapping a read-only one.
            void* pointer = nullptr;
            EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, readOnly), cudaSuccess);
            EXPECT_EQ(cudaGraphicsUnmapResources(1, &readOnly), cudaSuccess);
        })
        .join();
    void* pointer = nullptr;
    EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaErrorUnknown);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
    std::thread(
        [&]
        {
            // Writing back needs GL: the resource stays mapped for the thread that has it.
            EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaErrorInvalidGraphicsContext);
        })
        .join();
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
    // Unregistering writes nothing back, so it needs no GL.
    std::thread([&] { EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess); }).join();
    EXPECT_EQ(cudaGraphicsMapResources(1, &resource), cudaErrorInvalidResourceHandle);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, MappingLeavesTheApplicationsGLStateAsItWas)
{
    const int width = 3;
    const int height = 2;
    const std::vector<std::uint8_t> texels = gradient(width, height);
    GLuint texture = makeRgba8(GL_TEXTURE_2D, width, height, texels);
    GLuint renderbuffer = makeRenderbuffer(GL_RGBA8, width, height);
    GLuint pixelBuffer = makeBuffer(std::vector<std::uint32_t>(64, 0));
    GLuint bound = makeRgba8(GL_TEXTURE_2D, 1, 1, gradient(1, 1));
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // The application's state: odd packing, pixel buffers bound, a scale on red, and a texture
    // bound on the unit the stand-in borrows.
    glActiveTexture(GL_TEXTURE0 + GLenum(units - 1));
    glBindTexture(GL_TEXTURE_2D, bound);
    glActiveTexture(GL_TEXTURE3);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffer);
    glPixelTransferf(GL_RED_SCALE, 2.0f);

    cudaGraphicsResource_t resources[2] = {};
    ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, 0, &resources[0]), cudaSuccess);
    ASSERT_EQ(registerImage(renderbuffer, GL_RENDERBUFFER, 0, &resources[1]), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(2, resources), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resources[0], 0, 0), cudaSuccess);
    ASSERT_NO_FATAL_FAILURE(expectArrayHolds(array, texels));
    cudaArray_t target = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&target, resources[1], 0, 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToArray(target, 0, 0, texels.data(), texels.size(), cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(2, resources), cudaSuccess);

    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE3);
    glActiveTexture(GL_TEXTURE0 + GLenum(units - 1));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), bound);
    glActiveTexture(GL_TEXTURE0);
    const std::pair<GLenum, GLint> stored[] = {{GL_PACK_ALIGNMENT, 8},
                                               {GL_UNPACK_ALIGNMENT, 2},
                                               {GL_PACK_ROW_LENGTH, 7},
                                               {GL_UNPACK_SKIP_PIXELS, 1},
                                               {GL_PIXEL_PACK_BUFFER_BINDING, GLint(pixelBuffer)},
                                               {GL_PIXEL_UNPACK_BUFFER_BINDING, GLint(pixelBuffer)}};
    for (const auto& entry : stored)
    {
        glGetIntegerv(entry.first, &value);
        EXPECT_EQ(value, entry.second) << "state " << entry.first;
    }
    GLfloat scale = 0.0f;
    glGetFloatv(GL_RED_SCALE, &scale);
    EXPECT_EQ(scale, 2.0f);
    // The pixel buffer took nothing of the copies.
    EXPECT_EQ(bufferValues(pixelBuffer, 64), std::vector<std::uint32_t>(64, 0));

    glPixelTransferf(GL_RED_SCALE, 1.0f);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // The render buffer holds the texels unscaled.
    expectReadOnlyMappingHolds(renderbuffer, GL_RENDERBUFFER, texels);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, SurfaceWritesOfAMappedRectangleTextureReachGL)
{
    const int width = 4;
    const int height = 3;
    GLuint texture =
        makeRgba8(GL_TEXTURE_RECTANGLE, width, height, std::vector<std::uint8_t>(width * height * 4, 0));
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(
        registerImage(texture, GL_TEXTURE_RECTANGLE, cudaGraphicsRegisterFlagsSurfaceLoadStore, &resource),
        cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
    const cudaResourceDesc desc = arrayResource(array);
    cudaSurfaceObject_t surface = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surface, &desc), cudaSuccess);
    // A host kernel: every texel written from its coordinates, the x coordinate in bytes.
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            surf2Dwrite(make_uchar4(std::uint8_t(10 * x), std::uint8_t(10 * y), 7, 255), surface, x * 4, y);
        }
    }
    EXPECT_EQ(surf2Dread<uchar4>(surface, 3 * 4, 2).x, 30);
    ASSERT_EQ(cudaDestroySurfaceObject(surface), cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
    std::vector<std::uint8_t> expected(size_t(width * height * 4));
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t texel[4] = {std::uint8_t(10 * x), std::uint8_t(10 * y), 7, 255};
            std::memcpy(&expected[size_t((y * width + x) * 4)], texel, 4);
        }
    }
    std::vector<std::uint8_t> texels(expected.size());
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(texels, expected);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ReadOnlyR32FTextureReadsBackThroughATextureObject)
{
    // 2 x 2: row 0 holds 1 and 3, row 1 holds 5 and 7.
    const std::vector<float> values = {1.0f, 3.0f, 5.0f, 7.0f};
    GLuint texture = makeTexture(GL_TEXTURE_2D, GL_R32F, 2, 2, GL_RED, GL_FLOAT, values.data());
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsReadOnly, &resource),
              cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
    const cudaResourceDesc resourceDesc = arrayResource(array);
    cudaTextureDesc textureDesc{};
    textureDesc.addressMode[0] = cudaAddressModeClamp;
    textureDesc.addressMode[1] = cudaAddressModeClamp;
    textureDesc.filterMode = cudaFilterModeLinear;
    textureDesc.readMode = cudaReadModeElementType;
    cudaTextureObject_t object = 0;
    ASSERT_EQ(cudaCreateTextureObject(&object, &resourceDesc, &textureDesc, nullptr), cudaSuccess);
    EXPECT_FLOAT_EQ(tex2D<float>(object, 0.5f, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(tex2D<float>(object, 1.5f, 0.5f), 3.0f);
    EXPECT_FLOAT_EQ(tex2D<float>(object, 0.5f, 1.5f), 5.0f);
    EXPECT_FLOAT_EQ(tex2D<float>(object, 1.0f, 1.0f), 4.0f);
    EXPECT_FLOAT_EQ(tex2D<float>(object, 1.25f, 0.5f), 2.5f);
    // A surface needs an array registered for surface access.
    cudaSurfaceObject_t surface = 0;
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resourceDesc), cudaErrorInvalidValue);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
    // Unmapped, the array is GL's again: the object reads nothing.
    EXPECT_EQ(tex2D<float>(object, 1.5f, 0.5f), 0.0f);
    EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
}

TEST_F(LmCudaHostGraphicsInteropGLTest, HostKernelThreadsShareTheMappingAndTheObjectRegistries)
{
    GLuint buffer = makeBuffer(std::vector<std::uint32_t>(1024, 1));
    const std::vector<float> values = {1.0f, 3.0f, 5.0f, 7.0f};
    GLuint texture = makeTexture(GL_TEXTURE_2D, GL_R32F, 2, 2, GL_RED, GL_FLOAT, values.data());
    cudaGraphicsResource_t resources[2] = {};
    ASSERT_EQ(registerBuffer(buffer, 0, &resources[0]), cudaSuccess);
    ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, cudaGraphicsRegisterFlagsReadOnly, &resources[1]),
              cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(2, resources), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resources[1], 0, 0), cudaSuccess);
    const cudaResourceDesc resourceDesc = arrayResource(array);
    cudaTextureDesc textureDesc{};
    textureDesc.filterMode = cudaFilterModePoint;
    std::atomic<int> wrongReads{0};
    std::atomic<int> failedCalls{0};
    std::vector<std::thread> threads;
    const int threadCount = 8;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                void* pointer = nullptr;
                size_t size = 0;
                for (int i = 0; i < 500; ++i)
                {
                    cudaTextureObject_t object = 0;
                    if (cudaCreateTextureObject(&object, &resourceDesc, &textureDesc, nullptr) !=
                            cudaSuccess ||
                        cudaGraphicsResourceGetMappedPointer(&pointer, &size, resources[0]) != cudaSuccess)
                    {
                        ++failedCalls;
                        continue;
                    }
                    wrongReads += tex2D<float>(object, 1.5f, 1.5f) == 7.0f ? 0 : 1;
                    // Each thread adds its index once per round to its own slots of the buffer.
                    static_cast<std::uint32_t*>(pointer)[size_t(t * 128 + i % 128)] += 1;
                    if (cudaDestroyTextureObject(object) != cudaSuccess)
                    {
                        ++failedCalls;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(failedCalls.load(), 0);
    ASSERT_EQ(cudaGraphicsUnmapResources(2, resources), cudaSuccess);
    std::vector<std::uint32_t> after = bufferValues(buffer, 1024);
    // 500 rounds over 128 slots: the first 116 slots of each thread got 4 additions, the rest 3.
    for (int t = 0; t < threadCount; ++t)
    {
        EXPECT_EQ(after[size_t(t * 128)], 5u);
        EXPECT_EQ(after[size_t(t * 128 + 127)], 4u);
    }
}

TEST_F(LmCudaHostGraphicsInteropGLTest, DeviceResetDropsRegistrationsAndLeavesGLAlone)
{
    GLuint buffer = makeBuffer({9, 8});
    cudaGraphicsResource_t resource = nullptr;
    ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, buffer, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
    void* pointer = nullptr;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&pointer, nullptr, resource), cudaSuccess);
    static_cast<std::uint32_t*>(pointer)[0] = 1;
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaErrorInvalidResourceHandle);
    EXPECT_FALSE(LmCudaHost::isDevicePointer(pointer, 1));
    EXPECT_EQ(bufferValues(buffer, 2), (std::vector<std::uint32_t>{9, 8}));
}

TEST_F(LmCudaHostGraphicsInteropGLTest, WithoutADeviceNothingIsRegistered)
{
    GLuint buffer = makeBuffer({1});
    GLuint texture = makeRgba8(GL_TEXTURE_2D, 1, 1, gradient(1, 1));
    LmCudaHost::setDevices({});
    cudaGraphicsResource_t resource = nullptr;
    EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&resource, buffer, 0), cudaErrorNoDevice);
    EXPECT_EQ(cudaGraphicsGLRegisterImage(&resource, texture, GL_TEXTURE_2D, 0), cudaErrorNoDevice);
    EXPECT_EQ(resource, nullptr);
    LmCudaHost::restoreDefaultDevices();
    EXPECT_EQ(registerBuffer(buffer, 0, &resource), cudaSuccess);
}

// Runs pWork on a new thread with a context of the given API and attributes current, sharing the
// objects of the test's context; false when EGL cannot make such a context.
bool onThreadWithContext(EGLenum pApi, const std::vector<EGLint>& pAttributes,
                         const std::function<void()>& pWork)
{
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext shared = pApi == EGL_OPENGL_API ? eglGetCurrentContext() : EGL_NO_CONTEXT;
    bool made = false;
    std::thread(
        [&]
        {
            if (eglBindAPI(pApi) != EGL_TRUE)
            {
                return;
            }
            EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, shared, pAttributes.data());
            if (context == EGL_NO_CONTEXT)
            {
                return;
            }
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE)
            {
                made = true;
                pWork();
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
            eglReleaseThread();
        })
        .join();
    return made;
}

TEST_F(LmCudaHostGraphicsInteropGLTest, ContextsOfOtherKindsOnOtherThreads)
{
    const std::vector<std::uint8_t> texels = gradient(2, 2);
    GLuint texture = makeRgba8(GL_TEXTURE_2D, 2, 2, texels);
    GLuint buffer = makeBuffer({1, 2});
    glFinish();

    // OpenGL ES objects cannot be shared through the desktop calls.
    const bool esMade = onThreadWithContext(EGL_OPENGL_ES_API, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE},
                                            [&]
                                            {
                                                cudaGraphicsResource_t resource = nullptr;
                                                EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&resource, buffer, 0),
                                                          cudaErrorNotSupported);
                                                EXPECT_EQ(resource, nullptr);
                                            });
    EXPECT_TRUE(esMade) << "no OpenGL ES context";

    // A core-profile context has no pixel transfer state and no texture borders: the stand-in
    // must not touch them there.
    const bool coreMade = onThreadWithContext(
        EGL_OPENGL_API,
        {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE},
        [&]
        {
            cudaGraphicsResource_t resource = nullptr;
            ASSERT_EQ(cudaGraphicsGLRegisterImage(&resource, texture, GL_TEXTURE_2D, 0), cudaSuccess);
            cudaArray_t array = nullptr;
            ASSERT_NO_FATAL_FAILURE(mapImage(resource, &array));
            expectArrayHolds(array, texels);
            EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource), cudaSuccess);
            EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        });
    EXPECT_TRUE(coreMade) << "no OpenGL 4.5 core-profile context";
}

} // namespace
