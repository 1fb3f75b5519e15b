#pragma once
// Casts one ray through a model in device memory, in two pieces: an interval generator (LmRayIntervals)
// walks the node words of the rendered level and of the coarser ones and yields the segments of samples
// that lie in a brick and those that lie in empty space, and a compositor (LmRayCompositor, or its SSE2
// twin on hosts that have it) samples each brick segment with trilinear filtering (the bricks' one-voxel
// borders make every sample inside a brick exact), maps each sample through the transfer function and
// composites front to back until the ray is opaque. Samples lie one voxel of the rendered level apart, at
// fixed distances from the ray's entry into the model, so skipping changes no sample.

#include <vector_types.h>

#include <cstdint>

// The caster runs in the kernel: on the host stand-in as host code, in the GPU build as device code too.
#if defined(__CUDACC__)
#define LM_HOST_DEVICE __host__ __device__
#else
#define LM_HOST_DEVICE
#endif

namespace LmApp
{

struct LmVec3
{
    float x, y, z;
};

// The scalar kept per voxel: the channel's value, or the last component of a four-component channel.
enum LmScalarType
{
    eScalarUInt8,
    eScalarUInt16,
    eScalarFloat
};

// Which compositor casts the rays. Both give the same image to the bit; the SSE2 one is faster and exists in
// host code built with SSE2 only: elsewhere the first value means the scalar one too.
enum LmCompositorKind
{
    eCompositorFastest,
    eCompositorScalar
};

// Gradient shading with a headlight: the light comes from the eye along each ray. A sample's gradient is
// taken by central differences half a voxel to either side on each axis, which stay within the brick and
// its one-voxel border, and its normal is the gradient's direction. The sample's colour c becomes
//   c (ambient + diffuse |n.l|) + specular |n.l|^shininess
// with l the direction to the eye (the half vector of a headlight is l itself), both sides of a surface lit
// alike. Where the gradient is flat its direction means nothing: the shading fades in as the gradient grows
// to flatGradient per voxel, and a sample without gradient keeps its colour. Opacity is not changed.
struct LmShading
{
    bool enabled;
    float ambient;
    float diffuse;
    float specular;
    float shininess;
    float flatGradient;
};

// Levels never exceed 10: a node file of level 11 would have 2^33 words.
const unsigned int cMaxModelLevels = 11;

// Kernel arguments: device pointers and constants.
struct LmRayCastScene
{
    const uint32_t* nodes[cMaxModelLevels]; // node words of levels 0 to level
    unsigned int level;                     // the rendered level
    unsigned int brickWidth;                // interior voxels per axis of a brick
    const void* bricks;                     // (brickWidth + 2)³ scalars per brick of the rendered level
    LmScalarType scalarType;
    // Opacities of the transfer function hold for one voxel of the finest level; a coarser level's
    // longer step raises the opacity to this power (2^(finest - level)).
    float opacityExponent;
    // The transfer function as a table; entry i holds value i / (entries - 1).
    const float4* transfer;
    unsigned int transferEntries;
    LmCompositorKind compositor;
    // Every sample taken one by one, empty space included, instead of skipping it: the march that the skip
    // must reproduce, for tests and figures.
    bool everySample;
    LmShading shading;
    // A sample's place in the table: its value (8- and 16-bit voxels scaled to [0, 1], floats as they are)
    // times valueScale plus valueOffset, so that a channel's range of values spans the table. With a scale
    // of its own a zero sample is empty space, as zero voxels are in the model.
    float valueScale = 1.0f;
    float valueOffset = 0.0f;
    // The unit cube's size along x, y and z where the camera is: the proportions of the voxel spacing. Rays
    // come in that space and are cast in the cube, one voxel of the rendered level apart.
    LmVec3 worldScale = {1.0f, 1.0f, 1.0f};
    // Per octant and node of the rendered level, how far empty space reaches from the node towards the
    // octant (LmEmptyDistances), for skipping it in longer runs; null where the level has none, as a level
    // of too many nodes.
    const uint8_t* emptyDistances = nullptr;
};

// Whether zero voxels, and so empty space, add nothing to a ray: when value 0 is clear in the table, and
// whenever the values are mapped. A scene without a table (as countSteps takes it) adds nothing at all.
LM_HOST_DEVICE inline bool zeroIsClear(const LmRayCastScene& pScene)
{
    return pScene.valueScale != 1.0f || pScene.valueOffset != 0.0f || pScene.transfer == nullptr ||
           pScene.transfer[0].w == 0.0f;
}

// The shading that `lumarith render --shade` applies.
LmShading headlightShading();

// Colour premultiplied by opacity (x, y, z) and opacity (w) along the ray origin + t direction, t >= 0.
LM_HOST_DEVICE float4 castRay(const LmRayCastScene& pScene, const LmVec3& pOrigin, const LmVec3& pDirection);

// Number of samples the ray would take without skipping, for figures.
LM_HOST_DEVICE uint64_t countSteps(const LmRayCastScene& pScene, const LmVec3& pOrigin,
                                   const LmVec3& pDirection);

} // namespace LmApp
