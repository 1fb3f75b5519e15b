#include <cuda_runtime.h>

#include <gtest/gtest.h>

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

} // namespace
