// The ray caster on small levels built in host memory: what a ray composites through known volumes, where
// its samples fall, the opacity of coarser levels, and rays that cannot march. Every case runs with both
// compositors, which must agree to the bit.

#include <apps/lumarith/render/LmRayCaster.h>

#include <tests/apps/LmHostScene.h>
#include <tests/support/LmRayCastCases.h>

#include <cuda_runtime.h> // make_float4

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace
{

using LmApp::LmControlPoint;
using LmApp::LmRayCastScene;
using LmApp::LmVec3;
using LmTest::LmHostScene;

const LmApp::LmCompositorKind cCompositors[] = {LmApp::eCompositorFastest, LmApp::eCompositorScalar};

// Casts with each compositor; they must give the same sum to the bit.
float4 cast(LmRayCastScene pScene, const LmVec3& pOrigin, const LmVec3& pDirection)
{
    float4 sums[2];
    for (int i = 0; i < 2; ++i)
    {
        pScene.compositor = cCompositors[i];
        sums[i] = LmApp::castRay(pScene, pOrigin, pDirection);
    }
    EXPECT_EQ(sums[0].x, sums[1].x);
    EXPECT_EQ(sums[0].y, sums[1].y);
    EXPECT_EQ(sums[0].z, sums[1].z);
    EXPECT_EQ(sums[0].w, sums[1].w);
    return sums[0];
}

// A colour c with opacity a from value 0 to 1.
std::vector<LmControlPoint> constant(float pR, float pG, float pB, float pA)
{
    return {{0.0f, make_float4(pR, pG, pB, pA)}, {1.0f, make_float4(pR, pG, pB, pA)}};
}

// White whose opacity is the value.
const std::vector<LmControlPoint> cOpacityIsValue = {{0.0f, make_float4(1, 1, 1, 0)},
                                                     {1.0f, make_float4(1, 1, 1, 1)}};

uint8_t full(int, int, int)
{
    return 255;
}

// Three blobs of different sizes in a 32³ volume, their density falling from the centre to 0 at the rim;
// most of the volume's nodes are empty.
uint8_t blobs(int pX, int pY, int pZ)
{
    const LmTest::LmBlob cBlobs[] = {{8.5, 9.0, 8.0, 6.0}, {23.0, 12.5, 21.0, 3.5}, {15.5, 25.0, 9.5, 2.5}};
    return LmTest::blobVoxel(cBlobs, pX, pY, pZ);
}

// A fog: value 0 is faintly opaque.
const std::vector<LmControlPoint> cFog = LmTest::fogTransfer();

// Rays through a volume from every side, in directions that cross many nodes slantwise.
std::vector<std::pair<LmVec3, LmVec3>> crossingRays()
{
    std::vector<std::pair<LmVec3, LmVec3>> rays;
    const LmVec3 eyes[] = {{0.5f, -1.5f, 0.6f}, {2.0f, 1.3f, -0.4f}, {-0.7f, 0.2f, 1.9f}};
    for (const LmVec3& eye : eyes)
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j)
            {
                const LmVec3 target = {0.05f + 0.9f * i / 23.0f, 0.05f + 0.9f * j / 23.0f,
                                       0.5f + 0.4f * (i - j) / 23.0f};
                LmVec3 direction = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
                const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                               direction.z * direction.z);
                direction = {direction.x / length, direction.y / length, direction.z / length};
                rays.push_back({eye, direction});
            }
    return rays;
}

TEST(LmRayCasterTest, AUniformVolumeCompositesOneSlabPerVoxelOfTheFinestLevel)
{
    // Along an axis through voxel centres a ray takes one sample per voxel; each sample of a level k
    // levels coarser than the finest stands for 2^k finest voxels. So the opacity through the cube is
    // 1 - (1 - a)^(finest resolution) at every level, and the colour is c times that.
    const struct
    {
        unsigned int level;
        unsigned int finerLevels;
        float opacity;
    } cases[] = {{1, 0, 0.05f}, {2, 0, 0.02f}, {1, 1, 0.02f}, {0, 2, 0.02f}, {2, 1, 0.005f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", " + std::to_string(c.finerLevels) + " finer");
        LmHostScene<uint8_t> model(c.level, 8, full, false);
        const LmRayCastScene scene = model.scene(constant(0.25f, 0.5f, 1.0f, c.opacity), c.finerLevels);
        const double finest = double(8u << (c.level + c.finerLevels));
        const double expected = 1.0 - std::pow(1.0 - c.opacity, finest);
        const float resolution = float(8u << c.level);
        const float4 sum = cast(scene, {5.5f / resolution, 0.5f, -1.0f}, {0.0f, 0.0f, 1.0f});
        EXPECT_NEAR(sum.w, expected, 1e-5);
        EXPECT_NEAR(sum.x, 0.25 * expected, 1e-5);
        EXPECT_NEAR(sum.y, 0.5 * expected, 1e-5);
        EXPECT_NEAR(sum.z, 1.0 * expected, 1e-5);
    }
}

TEST(LmRayCasterTest, TheMarchStopsOnceTheRayHidesWhatLiesBehind)
{
    // Opacity 1/2 per voxel: after k samples 1 - 2^-k, exactly. The march stops at 1 - 1/512, where no
    // byte of the image can change any more, well before the 16 voxels of the ray.
    LmHostScene<uint8_t> model(1, 8, full, false);
    const float4 sum = cast(model.scene(constant(1, 1, 1, 0.5f)), {0.5f, 0.5f, -1.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(sum.w, 1.0f - 1.0f / 512.0f);
    EXPECT_EQ(sum.x, 1.0f - 1.0f / 512.0f);
}

TEST(LmRayCasterTest, NearerSamplesHideFartherOnes)
{
    // Two planes of different values, mapped to red and blue of opacity 1/2: seen from either side, the
    // nearer one shows with weight 1/2 and the farther one with 1/4.
    LmHostScene<float> model(
        1, 8, [](int, int, int pZ) { return pZ == 3    ? 0.5f
                                            : pZ == 10 ? 1.0f
                                                       : 0.0f; }, false);
    const LmRayCastScene scene = model.scene({{0.0f, make_float4(0, 0, 0, 0)},
                                              {0.4f, make_float4(1, 0, 0, 0.5f)},
                                              {0.6f, make_float4(1, 0, 0, 0.5f)},
                                              {0.8f, make_float4(0, 0, 1, 0.5f)},
                                              {1.0f, make_float4(0, 0, 1, 0.5f)}});
    const float4 front = cast(scene, {0.3f, 0.6f, -1.0f}, {0.0f, 0.0f, 1.0f});
    const float4 back = cast(scene, {0.3f, 0.6f, 2.0f}, {0.0f, 0.0f, -1.0f});
    EXPECT_EQ(front.x, 0.5f);
    EXPECT_EQ(front.z, 0.25f);
    EXPECT_EQ(front.w, 0.75f);
    EXPECT_EQ(back.x, 0.25f);
    EXPECT_EQ(back.z, 0.5f);
    EXPECT_EQ(back.w, 0.75f);
    EXPECT_EQ(front.y, 0.0f);
}

TEST(LmRayCasterTest, ASampleBlendsTheEightVoxelsAroundIt)
{
    // One voxel of value 1 at (5, 6, 7) of a 16³ level; a ray along z takes its samples at the voxel
    // centres in z, so a ray offset by (dx, dy) voxels from the voxel's centre sees (1 - |dx|)(1 - |dy|).
    LmHostScene<uint8_t> model(
        1, 8, [](int pX, int pY, int pZ) { return uint8_t(pX == 5 && pY == 6 && pZ == 7 ? 255 : 0); }, false);
    ASSERT_EQ(model.brickCount(), 1u);
    const LmRayCastScene scene = model.scene(cOpacityIsValue);
    const struct
    {
        float dx, dy;
    } cases[] = {{0.0f, 0.0f},  {0.25f, 0.0f}, {0.5f, 0.5f}, {-0.75f, 0.25f},
                 {0.0f, -0.9f}, {1.0f, 0.0f},  {0.3f, 1.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        const float4 sum =
            cast(scene, {(5.5f + c.dx) / 16.0f, (6.5f + c.dy) / 16.0f, -1.0f}, {0.0f, 0.0f, 1.0f});
        const double weight = std::max(0.0, 1.0 - std::fabs(c.dx)) * std::max(0.0, 1.0 - std::fabs(c.dy));
        EXPECT_NEAR(sum.w, weight, 1e-5);
        EXPECT_NEAR(sum.x, weight, 1e-5);
    }
}

TEST(LmRayCasterTest, HalfAVoxelIntoAnEmptyNodeBlendsTheBrickBeside)
{
    // The voxel of value 1 at (7, 7, 7) is the last one of node (0, 0, 0) on every axis; nodes (1, 0, 0),
    // (0, 1, 0) and (1, 1, 0) are empty. Within half a voxel of their faces the volume still blends it in.
    LmHostScene<uint8_t> model(
        1, 8, [](int pX, int pY, int pZ) { return uint8_t(pX == 7 && pY == 7 && pZ == 7 ? 255 : 0); }, false);
    ASSERT_EQ(model.brickCount(), 1u);
    for (bool everySample : {false, true})
    {
        SCOPED_TRACE(everySample ? "every sample" : "skipping empty space");
        LmRayCastScene scene = model.scene(cOpacityIsValue);
        scene.everySample = everySample;
        const struct
        {
            float dx, dy;
        } cases[] = {{0.75f, 0.0f}, {0.0f, 0.5f}, {0.3f, 0.6f}, {0.9f, 0.9f}, {-0.5f, 0.25f}, {0.45f, -0.2f}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
            const float4 along =
                cast(scene, {(7.5f + c.dx) / 16.0f, (7.5f + c.dy) / 16.0f, -1.0f}, {0.0f, 0.0f, 1.0f});
            const double weight = (1.0 - std::fabs(c.dx)) * (1.0 - std::fabs(c.dy));
            EXPECT_NEAR(along.w, weight, 1e-5);
            // The same across the ray: from +z down, the sample beyond the node's face in z.
            const float4 down =
                cast(scene, {(7.5f + c.dx) / 16.0f, 2.0f, (7.5f + c.dy) / 16.0f}, {0.0f, -1.0f, 0.0f});
            EXPECT_NEAR(down.w, weight, 1e-5);
        }
    }
}

TEST(LmRayCasterTest, ASparseLevelLooksAsItsDenseCopyForAnyTransferFunction)
{
    // Every node of the dense copy has a bordered brick, so it samples the volume trilinearly everywhere;
    // the sparse level must give the same sums where it skips.
    LmHostScene<uint8_t> sparse(2, 8, blobs, false), dense(2, 8, blobs, true);
    ASSERT_EQ(dense.brickCount(), 64u);
    ASSERT_LT(sparse.brickCount(), 32u);
    const struct
    {
        const char* what;
        std::vector<LmControlPoint> points;
    } cases[] = {
        {"opacity is the value", cOpacityIsValue},
        {"fog", cFog},
        {"opaque above 0", LmTest::opaqueAboveZeroTransfer()},
        {"a band of low values", LmTest::lowBandTransfer(0.02f, 0.6f, 0.1f)},
    };
    for (const auto& c : cases)
        for (unsigned int finer : {0u, 1u})
        {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(finer) + " finer levels");
            LmRayCastScene sparseScene = sparse.scene(c.points, finer),
                           denseScene = dense.scene(c.points, finer);
            double largest = 0.0;
            for (const auto& ray : crossingRays())
            {
                const float4 a = cast(sparseScene, ray.first, ray.second);
                const float4 b = cast(denseScene, ray.first, ray.second);
                for (const float difference : {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w})
                    largest = std::max(largest, double(std::fabs(difference)));
            }
            EXPECT_LT(largest, 1e-4);
        }
}

TEST(LmRayCasterTest, SamplesLieOneVoxelApartFromTheRaysEntry)
{
    // Along a unit direction the k-th sample lies k + 1/2 voxels of the rendered level past the entry: a
    // chord of c voxels holds the samples with k + 1/2 < c.
    LmHostScene<uint8_t> model(2, 8, full, false);
    const LmRayCastScene scene = model.scene(constant(1, 1, 1, 0.0f));
    // The count needs no transfer function: the sample overlay counts on the device model's scene, which
    // has none.
    LmRayCastScene untabled = scene;
    untabled.transfer = nullptr;
    untabled.transferEntries = 0;
    const struct
    {
        LmVec3 origin, direction;
        double chord; // in voxels of 1/32
    } cases[] = {
        {{0.5f, 0.5f, -3.0f}, {0.0f, 0.0f, 1.0f}, 32.0},
        {{-1.0f, 0.25f, 0.75f}, {1.0f, 0.0f, 0.0f}, 32.0},
        {{-0.5f, -0.5f, -0.5f}, {1.0f, 1.0f, 1.0f}, 32.0 * std::sqrt(3.0)},
        {{0.5f, 0.5f, 0.5f}, {0.0f, -1.0f, 0.0f}, 16.0}, // from inside
        {{0.0f, 0.0f, 0.25f}, {1.0f, 1.0f, 0.0f}, 32.0 * std::sqrt(2.0)},
        {{0.8f, -0.5f, 0.5f}, {0.2f, 1.0f, 0.0f}, 32.0 * std::sqrt(0.26)}, // leaves through x = 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.chord));
        const float length = std::sqrt(c.direction.x * c.direction.x + c.direction.y * c.direction.y +
                                       c.direction.z * c.direction.z);
        const LmVec3 unit = {c.direction.x / length, c.direction.y / length, c.direction.z / length};
        EXPECT_EQ(LmApp::countSteps(scene, c.origin, unit), uint64_t(std::ceil(c.chord - 0.5)));
        EXPECT_EQ(LmApp::countSteps(untabled, c.origin, unit), uint64_t(std::ceil(c.chord - 0.5)));
    }
}

TEST(LmRayCasterTest, EmptySpaceOfAFogComposesAsIfEverySampleWereTaken)
{
    // Empty space is value 0 all along: where value 0 is not clear, a skipped run of empty space adds what
    // its samples would add one by one. Through a volume without any brick, that is the closed form.
    LmHostScene<uint8_t> none(
        1, 8, [](int, int, int) { return uint8_t(0); }, false);
    ASSERT_EQ(none.brickCount(), 0u);
    for (unsigned int finer : {0u, 2u})
    {
        SCOPED_TRACE(std::to_string(finer) + " finer levels");
        const float4 sum = cast(none.scene(cFog, finer), {0.3f, 0.6f, -1.0f}, {0.0f, 0.0f, 1.0f});
        const double expected = 1.0 - std::pow(1.0 - 0.03, 16 << finer);
        EXPECT_NEAR(sum.w, expected, 1e-5);
        EXPECT_NEAR(sum.y, 0.9 * expected, 1e-5);
    }
    // Through blobs, with the skip and without it: the rounding of a run's closed form apart, the same.
    LmHostScene<uint8_t> model(2, 8, blobs, false);
    ASSERT_LT(model.brickCount(), 64u / 2);
    for (unsigned int finer : {0u, 1u})
    {
        SCOPED_TRACE(std::to_string(finer) + " finer levels");
        LmRayCastScene skipping = model.scene(cFog, finer), marching = skipping;
        marching.everySample = true;
        double largest = 0.0, opacity = 0.0;
        for (const auto& ray : crossingRays())
        {
            const float4 skipped = cast(skipping, ray.first, ray.second);
            const float4 marched = cast(marching, ray.first, ray.second);
            for (const float difference :
                 {skipped.x - marched.x, skipped.y - marched.y, skipped.z - marched.z, skipped.w - marched.w})
                largest = std::max(largest, double(std::fabs(difference)));
            opacity = std::max(opacity, double(marched.w));
        }
        EXPECT_LT(largest, 1e-5);
        EXPECT_GT(opacity, 0.5) << "the fog and the blobs show";
    }
}

TEST(LmRayCasterTest, TheHeadlightLightsASampleByHowItsGradientFacesTheEye)
{
    // Values rising along z by 0.05 per voxel: the gradient is +z everywhere but at the volume's faces. The
    // middle values, in one colour, hide what lies behind them (the faces, where the values fall to 0 and
    // the gradient turns): so the sum's colour over its opacity is the lit colour,
    // c (ambient + diffuse cos a) + specular cos^shininess a, a the angle between the ray and z.
    LmHostScene<float> model(
        1, 8, [](int, int, int pZ) { return 0.1f + 0.05f * (pZ + 0.5f); }, false);
    const float4 colour = make_float4(0.8f, 0.4f, 0.2f, 0.7f);
    const float4 clear = make_float4(colour.x, colour.y, colour.z, 0.0f);
    LmRayCastScene scene = model.scene(
        {{0.0f, clear}, {0.34f, clear}, {0.35f, colour}, {0.65f, colour}, {0.66f, clear}, {1.0f, clear}});
    scene.shading = LmApp::headlightShading();
    const LmApp::LmShading& s = scene.shading;
    for (const double degrees : {0.0, 25.0, 40.0, 50.0, 180.0})
    {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        const double a = degrees * M_PI / 180.0;
        const LmVec3 direction = {float(std::sin(a)), 0.0f, float(std::cos(a))};
        // Through the centre of the cube.
        const LmVec3 origin = {0.5f - 2.0f * direction.x, 0.5f, 0.5f - 2.0f * direction.z};
        const float4 sum = cast(scene, origin, direction);
        ASSERT_GE(sum.w, 1.0f - 1.0f / 512.0f);
        const double facing = std::fabs(std::cos(a));
        const double light = s.ambient + s.diffuse * facing,
                     highlight = s.specular * std::pow(facing, s.shininess);
        EXPECT_NEAR(sum.x / sum.w, colour.x * light + highlight, 1e-4);
        EXPECT_NEAR(sum.y / sum.w, colour.y * light + highlight, 1e-4);
        EXPECT_NEAR(sum.z / sum.w, colour.z * light + highlight, 1e-4);
        // Opacity is the unshaded one.
        LmRayCastScene unshaded = scene;
        unshaded.shading.enabled = false;
        EXPECT_EQ(cast(unshaded, origin, direction).w, sum.w);
    }
}

TEST(LmRayCasterTest, ShadingLeavesFlatRegionsTheirColourAndBothCompositorsAgree)
{
    // Without a gradient there is no surface to light: from inside a uniform volume, opaque before the ray
    // reaches its face.
    LmHostScene<uint8_t> flat(
        1, 8, [](int, int, int) { return uint8_t(140); }, false);
    LmRayCastScene plain = flat.scene(constant(0.6f, 0.3f, 0.9f, 0.5f)), lit = plain;
    lit.shading = LmApp::headlightShading();
    const LmVec3 origin = {0.37f, 0.52f, 0.3f}, direction = {0.0f, 0.0f, 1.0f};
    const float4 a = cast(plain, origin, direction), b = cast(lit, origin, direction);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.w, b.w);
    // Through blobs, lit, the compositors give the same sums to the bit (cast checks) and the light changes
    // the colour without changing the opacity.
    LmHostScene<uint8_t> model(2, 8, blobs, false);
    LmRayCastScene unshaded = model.scene(cOpacityIsValue), shaded = unshaded;
    shaded.shading = LmApp::headlightShading();
    unsigned int changed = 0;
    for (const auto& ray : crossingRays())
    {
        const float4 before = cast(unshaded, ray.first, ray.second),
                     after = cast(shaded, ray.first, ray.second);
        EXPECT_EQ(before.w, after.w);
        changed += before.x != after.x;
    }
    EXPECT_GT(changed, 100u);
}

TEST(LmRayCasterTest, RaysThatMissOrCannotMarchAddNothing)
{
    LmHostScene<uint8_t> model(1, 8, full, false);
    const LmRayCastScene scene = model.scene(constant(1, 1, 1, 0.5f));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* what;
        LmVec3 origin, direction;
    } cases[] = {
        {"pointing away", {0.5f, 0.5f, -1.0f}, {0.0f, 0.0f, -1.0f}},
        {"passing beside", {1.5f, 0.5f, -1.0f}, {0.0f, 0.0f, 1.0f}},
        {"along a face, outside", {0.5f, 1.0001f, -1.0f}, {0.0f, 0.0f, 1.0f}},
        {"zero direction", {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}},
        {"NaN direction", {0.5f, 0.5f, -1.0f}, {0.0f, nan, 1.0f}},
        {"NaN origin", {nan, 0.5f, -1.0f}, {0.0f, 0.0f, 1.0f}},
        {"infinite origin", {0.5f, 0.5f, -inf}, {0.0f, 0.0f, 1.0f}},
        {"infinite direction", {0.5f, 0.5f, -1.0f}, {0.0f, 0.0f, inf}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const float4 sum = cast(scene, c.origin, c.direction);
        EXPECT_EQ(sum.w, 0.0f);
        EXPECT_EQ(sum.x, 0.0f);
        EXPECT_EQ(LmApp::countSteps(scene, c.origin, c.direction), 0u);
    }
}

TEST(LmRayCasterTest, BricksOfMoreVoxelsThan32BitsCountAreSampledWhereTheyLie)
{
    // The widest brick a model may have: (1623 + 2)³ voxels, more than a signed 32-bit voxel number holds.
    // Its memory is reserved, not committed: only the pages written and read are ever touched.
    const unsigned int width = 1623;
    const uint64_t side = width + 2, voxels = side * side * side;
    void* memory =
        mmap(nullptr, voxels, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    uint8_t* brick = static_cast<uint8_t*>(memory);
    // The interior's last voxel, (W - 1, W - 1, W - 1), at brick coordinates (W, W, W).
    brick[(width * side + width) * side + width] = 255;
    const uint32_t node = 0x40000000u;
    std::vector<float4> table(1024);
    LmApp::LmTransferFunctionText::tabulate(cOpacityIsValue, table.data(), 1024);
    LmRayCastScene scene = {};
    scene.nodes[0] = &node;
    scene.level = 0;
    scene.brickWidth = width;
    scene.bricks = brick;
    scene.scalarType = LmApp::eScalarUInt8;
    scene.opacityExponent = 1.0f;
    scene.transfer = table.data();
    scene.transferEntries = 1024;
    const float centre = (width - 0.5f) / width;
    const float4 hit = cast(scene, {centre, centre, -1.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(hit.w, 1.0, 1e-3);
    // Two voxels aside, nothing.
    const float4 miss = cast(scene, {centre - 2.0f / width, centre, -1.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(miss.w, 0.0f);
    munmap(memory, voxels);
}

} // namespace
