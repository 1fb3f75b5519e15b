/*
 * Checks SlCore::LmLinearMemory, a typed three-dimensional array, in its two forms: plain CUDA
 * device memory, and a GL buffer shared with CUDA when cGLBufferOption is set. LmCudaHost counts
 * allocations, recognises device pointers and makes chosen calls fail, while GL queries show the
 * buffer side. A GL-backed array is mapped on construction, has to be unmapped before GL reads it,
 * and has to be mapped again before its pointer is used. Failed calls end the process with status
 * 1, so those cases run in death tests.
 */
#include <Lumarith/SlCore/LmLinearMemory.h>

#include <tests/support/LmGLContext.h>

#include <GL/glew.h>
#include <LmCudaHostControl.h>
#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace
{

using SlCore::LmLinearMemory;
using SlCore::LmResolution3;

// The result is used as a regular expression: path and line number stay open, so edits to the
// source file do not break the tests. The runtime's error text becomes part of the pattern as
// well.
std::string cudaErrorText(cudaError_t pError)
{
    return std::string("\nCuda error :\n\t- file : '.*LmLinearMemory.cpp' \n\t- line [0-9]+ : ") +
           cudaGetErrorString(pError);
}

class LmLinearMemoryTest : public ::testing::Test
{
protected:
    // Drops a failure that was set but never met, so that it cannot hit a call in the next test.
    void TearDown() override { LmCudaHost::clearFailedCalls(); }
};

TEST_F(LmLinearMemoryTest, DeviceArrayHoldsEveryElementAndIsFreedWithTheObject)
{
    // Only the difference to this count is checked, as other allocations may be alive already.
    const size_t before = LmCudaHost::liveAllocationCount();
    {
        LmLinearMemory<unsigned long long> counters(LmResolution3{800, 600, 8}, 0);
        EXPECT_EQ(counters.getResolution().x, 800u);
        EXPECT_EQ(counters.getResolution().y, 600u);
        EXPECT_EQ(counters.getResolution().z, 8u);
        // 800 x 600 x 8 gives 3840000 elements, and at 8 bytes each 30720000 bytes. The pitch is
        // one row of 6400 bytes, with no padding.
        EXPECT_EQ(counters.getNbElements(), 3840000u);
        EXPECT_EQ(counters.getMemorySize(), 30720000u);
        EXPECT_EQ(counters.getPitch(), 800u * 8u);
        EXPECT_FALSE(counters.isGLBuffer());
        EXPECT_FALSE(counters.isMapped());
        EXPECT_EQ(counters.getBufferObject(), 0u);
        ASSERT_NE(counters.getPointer(), nullptr);
        EXPECT_TRUE(LmCudaHost::isDevicePointer(counters.getPointer(), counters.getMemorySize()));
        EXPECT_EQ(LmCudaHost::liveAllocationCount(), before + 1);
    }
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), before);
}

TEST_F(LmLinearMemoryTest, PitchFollowsTheElementSize)
{
    // Odd sizes would show any padding: a row is 7 x 4 = 28 bytes, and 3 rows in 2 slices make 168
    // bytes.
    LmLinearMemory<uchar4> colours(LmResolution3{7, 3, 2}, 0);
    EXPECT_EQ(colours.getPitch(), 7u * sizeof(uchar4));
    EXPECT_EQ(colours.getMemorySize(), 7u * 3u * 2u * sizeof(uchar4));
    EXPECT_TRUE(LmCudaHost::isDevicePointer(colours.getPointer(), colours.getMemorySize()));
}

TEST_F(LmLinearMemoryTest, ReservedTopOptionBitIsDroppedAndTheMemoryStillFreed)
{
    const size_t before = LmCudaHost::liveAllocationCount();
    {
        // Bit 31 is the only bit passed, so the options must read back as 0 and the array must
        // behave as plain device memory.
        LmLinearMemory<unsigned long long> counters(LmResolution3{4, 4, 1}, 0x80000000u);
        EXPECT_EQ(counters.getOptions(), 0u);
        EXPECT_FALSE(counters.isGLBuffer());
        EXPECT_TRUE(LmCudaHost::isDevicePointer(counters.getPointer(), counters.getMemorySize()));
    }
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), before) << "bit 31 from the caller must not stop the free";
}

TEST_F(LmLinearMemoryTest, FillSetsEveryByteOfTheWholeArray)
{
    LmLinearMemory<unsigned long long> counters(LmResolution3{5, 3, 8}, 0);
    // The argument is a byte value, as with memset, so each 8-byte element reads as eight A5
    // bytes. The array has 120 elements in 960 bytes. A fill that took the element count for the
    // byte count would stop after 15 elements.
    counters.fill(0xA5);
    std::vector<unsigned long long> host(counters.getNbElements(), 0);
    ASSERT_EQ(
        cudaMemcpy(host.data(), counters.getPointer(), counters.getMemorySize(), cudaMemcpyDeviceToHost),
        cudaSuccess);
    for (unsigned long long value : host)
    {
        ASSERT_EQ(value, 0xA5A5A5A5A5A5A5A5ull);
    }
    // The host copy still holds the A5 pattern, so the zeros found below must come from this
    // second fill.
    counters.fill(0);
    ASSERT_EQ(
        cudaMemcpy(host.data(), counters.getPointer(), counters.getMemorySize(), cudaMemcpyDeviceToHost),
        cudaSuccess);
    EXPECT_EQ(host, std::vector<unsigned long long>(host.size(), 0));
}

TEST_F(LmLinearMemoryTest, MapAndUnmapOfDeviceMemoryChangeNothing)
{
    LmLinearMemory<unsigned long long> counters(LmResolution3{2, 2, 2}, 0);
    const unsigned long long* pointer = counters.getPointer();
    // Unmapping comes first on purpose: on a GL-backed array it would make the pointer null, but
    // device memory has to keep its pointer through both calls.
    counters.unmap();
    counters.map();
    EXPECT_EQ(counters.getPointer(), pointer);
}

class LmLinearMemoryGLTest : public LmTest::LmGLTest
{
protected:
    void TearDown() override
    {
        // Cleared before the base tear-down, so that a leftover failure cannot hit a call made
        // there. The base version has to be called explicitly because this override replaces it.
        LmCudaHost::clearFailedCalls();
        LmTest::LmGLTest::TearDown();
    }
};

// Taken from the unsigned int array but also passed to a uchar4 array below, so the value must not
// depend on the element type.
constexpr unsigned int cGL = LmLinearMemory<unsigned int>::cGLBufferOption;

// Reads the buffer by name and so leaves the GL bindings alone. The buffer must be unmapped from
// CUDA first, since GL may not use it while it is mapped.
std::vector<unsigned int> glBufferContents(GLuint pBuffer, size_t pCount)
{
    std::vector<unsigned int> values(pCount, 0);
    glGetNamedBufferSubData(pBuffer, 0, static_cast<GLsizeiptr>(pCount * sizeof(unsigned int)),
                            values.data());
    return values;
}

TEST_F(LmLinearMemoryGLTest, GLBackedArrayIsATextureBufferMappedFromTheStart)
{
    const size_t allocationsBefore = LmCudaHost::liveAllocationCount();
    GLuint bufferObject = 0;
    GLuint applicationBuffer = 0;
    glGenBuffers(1, &applicationBuffer);
    // A buffer other than 0 is bound beforehand. With nothing bound, a constructor that reset the
    // binding to 0 could not be told from one that restored it.
    glBindBuffer(GL_TEXTURE_BUFFER, applicationBuffer);
    {
        LmLinearMemory<unsigned int> array(LmResolution3{16, 4, 2}, cGL);
        EXPECT_TRUE(array.isGLBuffer());
        EXPECT_TRUE(array.isMapped());
        EXPECT_EQ(array.getOptions(), cGL);
        EXPECT_EQ(array.getPitch(), 16u * sizeof(unsigned int));
        // Kept outside the block, because the name is needed for the check after the array is
        // gone.
        bufferObject = array.getBufferObject();
        ASSERT_NE(bufferObject, 0u);
        EXPECT_TRUE(glIsBuffer(bufferObject));
        GLint size = 0;
        GLint usage = 0;
        glGetNamedBufferParameteriv(bufferObject, GL_BUFFER_SIZE, &size);
        glGetNamedBufferParameteriv(bufferObject, GL_BUFFER_USAGE, &usage);
        // 16 x 4 x 2 elements of 4 bytes make 512 bytes, and the GL buffer must have exactly that
        // size.
        EXPECT_EQ(static_cast<size_t>(size), array.getMemorySize());
        EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
        // No buffer has the name -1, so a query that wrote nothing could not pass the check.
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BUFFER_BINDING, &bound);
        EXPECT_EQ(bound, static_cast<GLint>(applicationBuffer))
            << "the texture buffer binding is left as it was";
        ASSERT_NE(array.getPointer(), nullptr);
        EXPECT_TRUE(LmCudaHost::isDevicePointer(array.getPointer(), array.getMemorySize()));
    }
    EXPECT_FALSE(glIsBuffer(bufferObject)) << "the buffer goes with the array";
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    glDeleteBuffers(1, &applicationBuffer);
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), allocationsBefore);
}

TEST_F(LmLinearMemoryGLTest, DataWrittenThroughThePointerReachesTheBufferAfterUnmap)
{
    LmLinearMemory<unsigned int> array(LmResolution3{10, 3, 1}, cGL);
    std::vector<unsigned int> values(array.getNbElements());
    // The 30 elements get the values 100 to 129, all different and none zero, so shifted or
    // missing data would show.
    std::iota(values.begin(), values.end(), 100u);
    ASSERT_EQ(cudaMemcpy(array.editPointer(), values.data(), array.getMemorySize(), cudaMemcpyHostToDevice),
              cudaSuccess);
    // Unmapping hands the buffer back to GL and makes the CUDA pointer invalid, which is why
    // getPointer() must be null afterwards. The buffer name stays valid.
    array.unmap();
    EXPECT_FALSE(array.isMapped());
    EXPECT_EQ(array.getPointer(), nullptr);
    EXPECT_EQ(glBufferContents(array.getBufferObject(), values.size()), values);

    // Mapped again, the array sees what GL holds, and a fill reaches GL in turn.
    array.map();
    // An unmapped array has a null pointer, so going on without a mapping would copy from null.
    ASSERT_TRUE(array.isMapped());
    std::vector<unsigned int> mapped(values.size(), 0);
    ASSERT_EQ(cudaMemcpy(mapped.data(), array.getPointer(), array.getMemorySize(), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(mapped, values);
    // The fill needs the mapping made above. Each byte becomes 0x11, so a 4-byte element reads
    // 0x11111111 once GL has the buffer back.
    array.fill(0x11);
    array.unmap();
    EXPECT_EQ(glBufferContents(array.getBufferObject(), values.size()),
              std::vector<unsigned int>(values.size(), 0x11111111u));
}

TEST_F(LmLinearMemoryGLTest, UnmappedArrayIsReleasedWithoutAnotherUnmap)
{
    const size_t allocationsBefore = LmCudaHost::liveAllocationCount();
    {
        LmLinearMemory<uchar4> array(LmResolution3{4, 4, 1}, cGL);
        array.unmap();
        // A second unmap at destruction would fail and end the process.
    }
    EXPECT_EQ(LmCudaHost::liveAllocationCount(), allocationsBefore);
}

using LmLinearMemoryDeathGLTest = LmLinearMemoryGLTest;

TEST_F(LmLinearMemoryDeathGLTest, FailedSharingCallsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* function;
        // Registering, mapping and fetching the pointer happen in the constructor, unmapping and
        // unregistering in the destructor. This tells whether the failure is set before the array
        // exists or after.
        bool atDestruction;
    };
    const Case cases[] = {
        {"cudaGraphicsGLRegisterBuffer", false},         {"cudaGraphicsMapResources", false},
        {"cudaGraphicsResourceGetMappedPointer", false}, {"cudaGraphicsUnmapResources", true},
        {"cudaGraphicsUnregisterResource", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        // The array goes out of scope at the end of the child's block, so a failure set after
        // construction is met by the destructor. A child that got through the block would not exit
        // with status 1 and the check would fail.
        EXPECT_EXIT(
            {
                if (!c.atDestruction)
                {
                    LmCudaHost::failCall(c.function, 1, cudaErrorUnknown);
                }
                LmLinearMemory<unsigned int> array(LmResolution3{4, 4, 1}, cGL);
                if (c.atDestruction)
                {
                    LmCudaHost::failCall(c.function, 1, cudaErrorUnknown);
                }
            },
            ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorUnknown));
    }
}

TEST_F(LmLinearMemoryDeathGLTest, PendingGLErrorAfterTheBufferIsCreatedEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pending error is not the array's own. GL keeps it until it is read, so the check in the
    // constructor finds it and reports it under LmLinearMemory.cpp. Code that creates a GL-backed
    // array must therefore have no GL error outstanding.
    EXPECT_EXIT(
        {
            glBindTexture(0x1234, 0); // leaves GL_INVALID_ENUM pending
            LmLinearMemory<unsigned int> array(LmResolution3{4, 4, 1}, cGL);
        },
        ::testing::ExitedWithCode(1),
        "GL Error in file '.*LmLinearMemory.cpp' in line [0-9]+ :\ninvalid enumerant\n");
}

using LmLinearMemoryDeathTest = LmLinearMemoryTest;

TEST_F(LmLinearMemoryDeathTest, FailedCudaCallsOfTheDeviceArrayEndTheProcess)
{
    // The failure is set before the array is declared, because the allocation happens in the
    // constructor.
    EXPECT_EXIT(
        {
            LmCudaHost::failCall("cudaMalloc", 1, cudaErrorMemoryAllocation);
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorMemoryAllocation));
    // Here the array is built first, so that the failure is met by the cudaMemset of fill().
    EXPECT_EXIT(
        {
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
            LmCudaHost::failCall("cudaMemset", 1, cudaErrorInvalidValue);
            counters.fill(0);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorInvalidValue));
    // No call follows the failure: the destructor at the end of the block runs cudaFree and has to
    // end the process itself.
    EXPECT_EXIT(
        {
            LmLinearMemory<unsigned long long> counters(LmResolution3{8, 8, 8}, 0);
            LmCudaHost::failCall("cudaFree", 1, cudaErrorInvalidDevicePointer);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorInvalidDevicePointer));
}

// Allocation fails instead of wrapping round to a small array that the resolution would overrun.
TEST_F(LmLinearMemoryDeathTest, ResolutionBeyondAnyMemoryFailsAsAnAllocation)
{
    // Each side is 2^31, which makes 2^93 elements and 2^96 bytes. Modulo 2^64 that product is 0,
    // so unchecked arithmetic would request no bytes at all and not fail as expected here.
    EXPECT_EXIT(
        {
            LmLinearMemory<unsigned long long> counters(LmResolution3{0x80000000u, 0x80000000u, 0x80000000u},
                                                        0);
        },
        ::testing::ExitedWithCode(1), cudaErrorText(cudaErrorMemoryAllocation));
}

} // namespace
