#include <Lumarith/SlUtils/LmProxyGeometry.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{

using SlUtils::LmProxyGeometry;

struct Transform
{
    double m[16];
};

// Column-major scale by pScale, then translation by (pX, pY, pZ).
Transform scaleThenTranslate(double pScale, double pX, double pY, double pZ)
{
    return Transform{{pScale, 0, 0, 0, 0, pScale, 0, 0, 0, 0, pScale, 0, pX, pY, pZ, 1}};
}

const Transform cIdentity = scaleThenTranslate(1, 0, 0, 0);
const double cSmallestPositive = std::numeric_limits<double>::min();

struct BoxCase
{
    std::string name;
    Transform modelView;
    int viewport[4];
    double xMin, yMin, xMax, yMax;
};

TEST(LmProxyGeometryTest, ProjectedBoxIsClampedToTheViewport)
{
    // With identity projection, window x = x0 + width * (x + 1) / 2 (the same for y), and the
    // upper bounds are width - x0 and height - y0.
    const BoxCase cases[] = {
        {"unit cube in the upper right quarter", cIdentity, {0, 0, 100, 100}, 50, 50, 100, 100},
        {"wholly left of the window: the maximum keeps its start value",
         scaleThenTranslate(1, -5, 0, 0),
         {0, 0, 100, 100},
         0,
         50,
         cSmallestPositive,
         100},
        {"wholly below the window",
         scaleThenTranslate(1, 0, -5, 0),
         {0, 0, 100, 100},
         50,
         0,
         100,
         cSmallestPositive},
        {"wholly right of the window", scaleThenTranslate(1, 5, 0, 0), {0, 0, 100, 100}, 100, 50, 100, 100},
        {"x origin 10: upper bound is width minus origin", cIdentity, {10, 0, 100, 100}, 60, 50, 90, 100},
        {"y origin 20: upper bound is height minus origin", cIdentity, {0, 20, 100, 100}, 50, 70, 100, 80},
        {"larger than the window on both sides",
         scaleThenTranslate(4, -2, -2, 0),
         {0, 0, 100, 100},
         0,
         0,
         100,
         100},
        {"inside the window", scaleThenTranslate(0.5, -0.25, -0.5, 0), {0, 0, 200, 100}, 75, 25, 125, 50},
    };
    for (const BoxCase& box : cases)
    {
        LmProxyGeometry geometry;
        double xMin = -1, yMin = -1, xMax = -1, yMax = -1;
        geometry.getProjected2DBBox(box.modelView.m, cIdentity.m, box.viewport, xMin, yMin, xMax, yMax);
        EXPECT_DOUBLE_EQ(xMin, box.xMin) << box.name;
        EXPECT_DOUBLE_EQ(yMin, box.yMin) << box.name;
        EXPECT_DOUBLE_EQ(xMax, box.xMax) << box.name;
        EXPECT_DOUBLE_EQ(yMax, box.yMax) << box.name;
    }
}

TEST(LmProxyGeometryTest, ProjectedBoxFollowsThePerspectiveOfTheCamera)
{
    // glFrustum(-1, 1, -1, 1, 1, 10) with the cube at z in [-2, -1]: the near face (z = -1)
    // spans window x and y 50..100 of a 100 x 100 viewport, the far face 50..75.
    const double n = 1, f = 10;
    const Transform projection{
        {n, 0, 0, 0, 0, n, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0}};
    const Transform modelView = scaleThenTranslate(1, 0, 0, -2);
    const int viewport[4] = {0, 0, 100, 100};
    LmProxyGeometry geometry;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    geometry.getProjected2DBBox(modelView.m, projection.m, viewport, xMin, yMin, xMax, yMax);
    EXPECT_NEAR(xMin, 50, 1e-9);
    EXPECT_NEAR(yMin, 50, 1e-9);
    EXPECT_NEAR(xMax, 100, 1e-9);
    EXPECT_NEAR(yMax, 100, 1e-9);
}

TEST(LmProxyGeometryTest, ProjectedAABBLeavesItsArgumentsUnchanged)
{
    const LmProxyGeometry geometry;
    float xMin = 1.5f, yMin = -2.5f, xMax = 3.5f, yMax = 4.5f;
    geometry.getProjectedAABB(xMin, yMin, xMax, yMax);
    EXPECT_EQ(xMin, 1.5f);
    EXPECT_EQ(yMin, -2.5f);
    EXPECT_EQ(xMax, 3.5f);
    EXPECT_EQ(yMax, 4.5f);
}

} // namespace
