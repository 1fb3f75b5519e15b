// OpenGL sharing of the CUDA stand-in on real GL objects: registration checks, data moved by map
// and unmap, the runtime's error codes, and the GL state left as it was.

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>

#include <LmCudaHostControl.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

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

    std::vector<cudaGraphicsResource_t> _resources;
    std::vector<GLuint> _buffers;
    std::vector<GLuint> _textures;
    std::vector<GLuint> _renderbuffers;
};

std::vector<std::uint8_t> gradient(int pWidth, int pHeight)
{
    std::vector<std::uint8_t> texels;
    for (int y = 0; y < pHeight; ++y)
    {
        for (int x = 0; x < pWidth; ++x)
        {
            texels.insert(texels.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 255});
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
    struct Case
    {
        unsigned int flags;
        bool readsGL;    // the mapped memory starts with the GL data
        bool writesBack; // what host code wrote reaches GL
    };
    const Case cases[] = {
        {cudaGraphicsRegisterFlagsNone, true, true},
        {cudaGraphicsRegisterFlagsReadOnly, true, false},
        {cudaGraphicsRegisterFlagsWriteDiscard, false, true},
    };
    for (const Case& c : cases)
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
        ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
        cudaChannelFormatDesc desc{};
        cudaExtent extent{};
        unsigned int flags = 0;
        ASSERT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, array), cudaSuccess);
        EXPECT_EQ(desc.x, 8);
        EXPECT_EQ(desc.y, 8);
        EXPECT_EQ(desc.z, 8);
        EXPECT_EQ(desc.w, 8);
        EXPECT_EQ(desc.f, cudaChannelFormatKindUnsigned);
        EXPECT_EQ(extent.width, size_t(width));
        EXPECT_EQ(extent.height, size_t(height));
        EXPECT_NE(flags & cudaArraySurfaceLoadStore, 0u);

        std::vector<std::uint8_t> read(texels.size());
        ASSERT_EQ(cudaMemcpyFromArray(read.data(), array, 0, 0, read.size(), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(read, texels);
        // Texel (2, 1) painted white by host code.
        const std::uint8_t white[4] = {255, 255, 255, 255};
        ASSERT_EQ(cudaMemcpyToArray(array, 2 * 4, 1, white, 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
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
    struct Case
    {
        unsigned int flags;
        bool readsGL;
        bool writesBack;
    };
    const Case cases[] = {
        {cudaGraphicsRegisterFlagsNone, true, true},
        {cudaGraphicsRegisterFlagsReadOnly, true, false},
        {cudaGraphicsRegisterFlagsWriteDiscard, false, true},
        {cudaGraphicsRegisterFlagsSurfaceLoadStore, true, true},
        {cudaGraphicsRegisterFlagsTextureGather, true, true},
        {cudaGraphicsRegisterFlagsReadOnly | cudaGraphicsRegisterFlagsTextureGather, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        GLuint texture = makeRgba8(GL_TEXTURE_2D, width, height, texels);
        cudaGraphicsResource_t resource = nullptr;
        ASSERT_EQ(registerImage(texture, GL_TEXTURE_2D, c.flags, &resource), cudaSuccess);
        ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
        cudaArray_t array = nullptr;
        ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
        std::vector<std::uint8_t> read(texels.size());
        ASSERT_EQ(cudaMemcpyFromArray(read.data(), array, 0, 0, read.size(), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        EXPECT_EQ(read, c.readsGL ? texels
                                  : std::vector<std::uint8_t>(texels.size(), LmCudaHost::cWriteDiscardFill));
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
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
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
    cudaGraphicsResource_t reader = nullptr;
    ASSERT_EQ(registerImage(renderbuffer, GL_RENDERBUFFER, cudaGraphicsRegisterFlagsReadOnly, &reader),
              cudaSuccess);
    ASSERT_EQ(cudaGraphicsMapResources(1, &reader), cudaSuccess);
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, reader, 0, 0), cudaSuccess);
    std::vector<std::uint8_t> mapped(texels.size());
    ASSERT_EQ(cudaMemcpyFromArray(mapped.data(), array, 0, 0, mapped.size(), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(mapped, texels);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &reader), cudaSuccess);
}

} // namespace
