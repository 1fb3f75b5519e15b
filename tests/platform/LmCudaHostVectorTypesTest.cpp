#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <utility>

namespace
{

// Arrays of these types are copied byte for byte between host and device, so their layout is
// that of the device: tightly packed channels and the device's alignment.
TEST(LmCudaHostVectorTypesTest, LayoutMatchesTheDevice)
{
    EXPECT_EQ(sizeof(int4), 16u);
    EXPECT_EQ(alignof(int4), 16u);
    EXPECT_EQ(sizeof(uint2), 8u);
    EXPECT_EQ(alignof(uint2), 8u);
    EXPECT_EQ(sizeof(uchar4), 4u);
    EXPECT_EQ(alignof(uchar4), 4u);
    EXPECT_EQ(sizeof(float4), 16u);
    EXPECT_EQ(alignof(float4), 16u);
}

TEST(LmCudaHostVectorTypesTest, MakeFunctionsFillTheChannelsInOrder)
{
    int4 viewport = make_int4(1, -2, 3, 4);
    EXPECT_EQ(viewport.x, 1);
    EXPECT_EQ(viewport.y, -2);
    EXPECT_EQ(viewport.z, 3);
    EXPECT_EQ(viewport.w, 4);
    uint2 size = make_uint2(640, 480);
    EXPECT_EQ(size.x, 640u);
    EXPECT_EQ(size.y, 480u);
    uchar4 colour = make_uchar4(255, 128, 0, 7);
    EXPECT_EQ(colour.x, 255);
    EXPECT_EQ(colour.w, 7);
    float4 entry = make_float4(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_FLOAT_EQ(entry.x, 0.25f);
    EXPECT_FLOAT_EQ(entry.y, 0.5f);
    EXPECT_FLOAT_EQ(entry.z, 0.75f);
    EXPECT_FLOAT_EQ(entry.w, 1.0f);
}

// Every vector type has the size and alignment of its device counterpart: n channels, aligned to
// their whole size.
TEST(LmCudaHostVectorTypesTest, EveryVectorTypeIsAlignedToItsSize)
{
    const std::pair<size_t, size_t> layouts[] = {
        {sizeof(char1), alignof(char1)},     {sizeof(char2), alignof(char2)},
        {sizeof(char4), alignof(char4)},     {sizeof(uchar1), alignof(uchar1)},
        {sizeof(uchar2), alignof(uchar2)},   {sizeof(short1), alignof(short1)},
        {sizeof(short2), alignof(short2)},   {sizeof(short4), alignof(short4)},
        {sizeof(ushort2), alignof(ushort2)}, {sizeof(ushort4), alignof(ushort4)},
        {sizeof(int1), alignof(int1)},       {sizeof(int2), alignof(int2)},
        {sizeof(uint1), alignof(uint1)},     {sizeof(uint4), alignof(uint4)},
        {sizeof(float1), alignof(float1)},   {sizeof(float2), alignof(float2)},
    };
    for (const auto& layout : layouts)
    {
        EXPECT_EQ(layout.first, layout.second);
    }
    EXPECT_EQ(sizeof(short4), 8u);
    EXPECT_EQ(sizeof(float2), 8u);
    EXPECT_EQ(sizeof(uint4), 16u);
    short4 s = make_short4(-1, 2, -3, 4);
    EXPECT_EQ(s.z, -3);
    float2 f = make_float2(0.5f, -0.5f);
    EXPECT_EQ(f.y, -0.5f);
}

struct ChannelCase
{
    const char* type;
    cudaChannelFormatDesc desc;
    cudaChannelFormatDesc expected;
};

TEST(LmCudaHostVectorTypesTest, ChannelDescriptionsFollowTheType)
{
    const cudaChannelFormatKind s = cudaChannelFormatKindSigned;
    const cudaChannelFormatKind u = cudaChannelFormatKindUnsigned;
    const cudaChannelFormatKind f = cudaChannelFormatKindFloat;
    const ChannelCase cases[] = {
        {"char", cudaCreateChannelDesc<char>(), {8, 0, 0, 0, s}},
        {"uchar2", cudaCreateChannelDesc<uchar2>(), {8, 8, 0, 0, u}},
        {"uchar4", cudaCreateChannelDesc<uchar4>(), {8, 8, 8, 8, u}},
        {"short1", cudaCreateChannelDesc<short1>(), {16, 0, 0, 0, s}},
        {"ushort4", cudaCreateChannelDesc<ushort4>(), {16, 16, 16, 16, u}},
        {"int2", cudaCreateChannelDesc<int2>(), {32, 32, 0, 0, s}},
        {"unsigned int", cudaCreateChannelDesc<unsigned int>(), {32, 0, 0, 0, u}},
        {"float", cudaCreateChannelDesc<float>(), {32, 0, 0, 0, f}},
        {"float2", cudaCreateChannelDesc<float2>(), {32, 32, 0, 0, f}},
        {"float4", cudaCreateChannelDesc<float4>(), {32, 32, 32, 32, f}},
    };
    for (const ChannelCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.desc.x, c.expected.x);
        EXPECT_EQ(c.desc.y, c.expected.y);
        EXPECT_EQ(c.desc.z, c.expected.z);
        EXPECT_EQ(c.desc.w, c.expected.w);
        EXPECT_EQ(c.desc.f, c.expected.f);
    }
}

} // namespace
