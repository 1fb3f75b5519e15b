#include <Lumarith/SlUtils/LmViewFrustumCuller.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using SlUtils::LmViewFrustumCuller;

// Exposes the planes of the last extraction.
class PlaneReader : public LmViewFrustumCuller
{
public:
    const float4& plane(int pIndex) const { return _planes[pIndex]; }
};

float4x4 identity()
{
    float4x4 matrix = {};
    matrix(0, 0) = matrix(1, 1) = matrix(2, 2) = matrix(3, 3) = 1.0f;
    return matrix;
}

float4x4 translation(float pX, float pY, float pZ)
{
    float4x4 matrix = identity();
    matrix(0, 3) = pX;
    matrix(1, 3) = pY;
    matrix(2, 3) = pZ;
    return matrix;
}

// glFrustum's matrix times a translation: the unit cube placed at pOffset in eye space.
float4x4 perspectiveOfBoxAt(float pX, float pY, float pZ)
{
    const float n = 1.0f, f = 10.0f;
    float4x4 projection = {};
    projection(0, 0) = n;
    projection(1, 1) = n;
    projection(2, 2) = -(f + n) / (f - n);
    projection(2, 3) = -2.0f * f * n / (f - n);
    projection(3, 2) = -1.0f;
    const float4x4 place = translation(pX, pY, pZ);
    float4x4 product = {};
    for (unsigned int r = 0; r < 4; ++r)
    {
        for (unsigned int c = 0; c < 4; ++c)
        {
            for (unsigned int k = 0; k < 4; ++k)
            {
                product(r, c) += projection(r, k) * place(k, c);
            }
        }
    }
    return product;
}

// A transform whose rows are given; the last row is (0, 0, 0, 1).
float4x4 rows(std::initializer_list<float> pRow0, std::initializer_list<float> pRow1,
              std::initializer_list<float> pRow2)
{
    float4x4 matrix = identity();
    const std::initializer_list<float>* given[3] = {&pRow0, &pRow1, &pRow2};
    for (unsigned int r = 0; r < 3; ++r)
    {
        unsigned int c = 0;
        for (float value : *given[r])
        {
            matrix(r, c++) = value;
        }
    }
    return matrix;
}

struct BoxCase
{
    std::string name;
    float4x4 transform;
    bool visible;
};

TEST(LmViewFrustumCullerTest, BoxIsHiddenOnlyWhenAllCornersAreOutsideOnePlane)
{
    const BoxCase cases[] = {
        {"identity: the cube touches the clip volume", identity(), true},
        {"corners exactly on the left plane count as inside", translation(-2.0f, 0.0f, 0.0f), true},
        {"beyond the right plane", translation(5.0f, 0.0f, 0.0f), false},
        {"beyond the left plane", translation(-5.0f, 0.0f, 0.0f), false},
        {"just beyond the left plane", translation(-2.001f, 0.0f, 0.0f), false},
        {"beyond the top plane", translation(0.0f, 5.0f, 0.0f), false},
        {"beyond the bottom plane", translation(0.0f, -5.0f, 0.0f), false},
        {"beyond the far plane", translation(0.0f, 0.0f, 5.0f), false},
        {"beyond the near plane", translation(0.0f, 0.0f, -5.0f), false},
        {"in front of a perspective camera", perspectiveOfBoxAt(-0.5f, -0.5f, -4.0f), true},
        {"behind a perspective camera", perspectiveOfBoxAt(-0.5f, -0.5f, 3.0f), false},
        {"past the far plane of a perspective camera", perspectiveOfBoxAt(-0.5f, -0.5f, -20.0f), false},
        {"beside a perspective camera", perspectiveOfBoxAt(30.0f, -0.5f, -4.0f), false},
        // x_clip = 16x + 8y + 4z - 18: 5 corners beyond the left plane and the other 3 beyond the
        // right one; no single plane has all 8.
        {"3 corners outside one plane and 5 outside another",
         rows({16, 8, 4, -18}, {0, 0, 0, 0}, {0, 0, 0, 0}), true},
        // Corners at (1.7, 1.7), (0.9, 2.5), (2.5, 0.9), (1.7, 1.7): wholly outside the corner of the
        // frustum, yet each of the right and top planes has a corner inside.
        {"outside, but not wholly behind one plane", rows({-0.8f, 0.8f, 0, 1.7f}, {0.8f, -0.8f, 0, 1.7f}, {}),
         true},
    };
    for (const BoxCase& box : cases)
    {
        LmViewFrustumCuller culler;
        EXPECT_EQ(culler.boxInFrustum(box.transform), box.visible) << box.name;
    }
}

TEST(LmViewFrustumCullerTest, AnswerDoesNotDependOnAnEarlierCall)
{
    LmViewFrustumCuller culler;
    EXPECT_FALSE(culler.boxInFrustum(translation(5.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(culler.boxInFrustum(identity()));
    EXPECT_FALSE(culler.boxInFrustum(translation(0.0f, 0.0f, -5.0f)));
}

TEST(LmViewFrustumCullerTest, PlanesOfTheIdentityAreNormalisedOverAllFourCoefficients)
{
    PlaneReader culler;
    ASSERT_TRUE(culler.boxInFrustum(identity()));
    const float s = 1.0f / std::sqrt(2.0f);
    const float4 expected[LmViewFrustumCuller::eNbPlanes] = {{0, 0, s, s},  {0, 0, -s, s}, {s, 0, 0, s},
                                                             {-s, 0, 0, s}, {0, s, 0, s},  {0, -s, 0, s}};
    for (int index = 0; index < LmViewFrustumCuller::eNbPlanes; ++index)
    {
        const float4& plane = culler.plane(index);
        EXPECT_NEAR(plane.x, expected[index].x, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.y, expected[index].y, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.z, expected[index].z, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.w, expected[index].w, 1e-6f) << "plane " << index;
    }
}

TEST(LmViewFrustumCullerTest, PlanesComeFromTheRowsOfTheTransform)
{
    // Rows (1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12), (13, 14, 15, 16): near = R3 + R2 and so on,
    // each divided by its four-component length.
    float4x4 matrix = {};
    for (unsigned int r = 0; r < 4; ++r)
    {
        for (unsigned int c = 0; c < 4; ++c)
        {
            matrix(r, c) = float(4 * r + c + 1);
        }
    }
    PlaneReader culler;
    culler.boxInFrustum(matrix);
    const float4 unnormalised[LmViewFrustumCuller::eNbPlanes] = {
        {22, 24, 26, 28}, {4, 4, 4, 4}, {14, 16, 18, 20}, {12, 12, 12, 12}, {18, 20, 22, 24}, {8, 8, 8, 8}};
    for (int index = 0; index < LmViewFrustumCuller::eNbPlanes; ++index)
    {
        const float4& u = unnormalised[index];
        const float length = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w);
        const float4& plane = culler.plane(index);
        EXPECT_NEAR(plane.x, u.x / length, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.y, u.y / length, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.z, u.z / length, 1e-6f) << "plane " << index;
        EXPECT_NEAR(plane.w, u.w / length, 1e-6f) << "plane " << index;
    }
}

TEST(LmViewFrustumCullerTest, ThreeWayTestIsNotImplementedAndAnswersOutside)
{
    LmViewFrustumCuller culler;
    ASSERT_TRUE(culler.boxInFrustum(identity()));
    EXPECT_EQ(culler.planeAABBIntersect(), LmViewFrustumCuller::eOutside);
    EXPECT_EQ(culler.frustumBoxIntersect(), LmViewFrustumCuller::eOutside);
}

} // namespace
