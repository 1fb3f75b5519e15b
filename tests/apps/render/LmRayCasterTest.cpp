// The ray caster's view of a volume's attributes: rays come in the space the voxel spacing stretches the cube
// to, and a value mapping moves the samples in the transfer table, with zero voxels empty whatever it says.

#include <apps/lumarith/render/LmRayCaster.h>

#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

using LmApp::LmRayCastScene;
using LmApp::LmVec3;

// One brick, level 0, every voxel (border included) of value pValue; a transfer table whose opacity is its
// position.
struct UniformModel
{
    uint32_t node = 0x40000000u;
    std::vector<uint8_t> brick;
    std::vector<float4> table;
    LmRayCastScene scene = {};

    explicit UniformModel(uint8_t pValue) : brick(10 * 10 * 10, pValue)
    {
        for (unsigned int i = 0; i < 256; ++i)
        {
            const float position = static_cast<float>(i) / 255.0f;
            table.push_back(make_float4(1.0f, 1.0f, 1.0f, position * 0.05f));
        }
        scene.nodes[0] = &node;
        scene.level = 0;
        scene.brickWidth = 8;
        scene.bricks = brick.data();
        scene.scalarType = LmApp::eScalarUInt8;
        scene.opacityExponent = 1.0f;
        scene.transfer = table.data();
        scene.transferEntries = static_cast<unsigned int>(table.size());
    }
};

float opacityAlong(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    return castRay(pScene, pOrigin, pDirection).w;
}

} // namespace

TEST(LmRayCasterTest, RaysMeetTheCubeWhereTheSpacingStretchesIt)
{
    UniformModel model(200);
    const LmVec3 along = {1.0f, 0.0f, 0.0f};
    // Through the cube's middle height, and through the middle of the cube squashed to a quarter of its
    // height.
    const LmVec3 high = {-1.0f, 0.5f, 0.5f}, low = {-1.0f, 0.5f, 0.1f};
    EXPECT_GT(opacityAlong(model.scene, high, along), 0.0f);
    EXPECT_GT(opacityAlong(model.scene, low, along), 0.0f);
    model.scene.worldScale = {1.0f, 1.0f, 0.25f};
    EXPECT_EQ(0.0f, opacityAlong(model.scene, high, along));
    const float squashed = opacityAlong(model.scene, low, along);
    EXPECT_GT(squashed, 0.0f);
    // Along the unstretched x axis the ray crosses as many voxels as before.
    model.scene.worldScale = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(opacityAlong(model.scene, {-1.0f, 0.5f, 0.4f}, along), squashed);
    // A ray along the squashed axis crosses all of the cube's voxels in a quarter of the distance.
    model.scene.worldScale = {1.0f, 1.0f, 0.25f};
    const LmVec3 down = {0.0f, 0.0f, -1.0f};
    const float across = opacityAlong(model.scene, {0.5f, 0.5f, 2.0f}, down);
    model.scene.worldScale = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(opacityAlong(model.scene, {0.5f, 0.5f, 2.0f}, down), across);
    EXPECT_EQ(LmApp::countSteps(model.scene, {0.5f, 0.5f, 2.0f}, down), 8u);
}

TEST(LmRayCasterTest, AValueMappingMovesSamplesInTheTableAndLeavesZeroEmpty)
{
    const LmVec3 origin = {-1.0f, 0.5f, 0.5f}, along = {1.0f, 0.0f, 0.0f};
    UniformModel model(51);
    const float stored = opacityAlong(model.scene, origin, along);
    // Values 0 to 51 span the table: 51 lies at its end, where the opacity is five times that of 0.2.
    model.scene.valueScale = 5.0f;
    const float spanned = opacityAlong(model.scene, origin, along);
    EXPECT_GT(spanned, 4.0f * stored);
    // Values 102 to 255: 51 lies before the table's start, and takes its transparent first entry.
    model.scene.valueScale = 255.0f / 153.0f;
    model.scene.valueOffset = -102.0f / 153.0f;
    EXPECT_EQ(0.0f, opacityAlong(model.scene, origin, along));

    // Zero voxels are empty space, even where the mapping puts 0 mid-table.
    UniformModel empty(0);
    empty.scene.valueScale = 0.5f;
    empty.scene.valueOffset = 0.5f;
    EXPECT_EQ(0.0f, opacityAlong(empty.scene, origin, along));
}
