/*
 * Projects the box corners set by the constructor to window coordinates, folds them into a running
 * minimum and maximum per axis, then clamps those bounds in place. The matrices and viewport come
 * from the arguments, so no GL state is read.
 */
#include <Lumarith/SlUtils/LmProxyGeometry.h>

#include <GL/glu.h>

#include <limits>

namespace SlUtils
{

// Corners 0 to 3 go round the face y = 0 and corners 4 to 7 repeat that order at y = 1, so corner
// i + 4 lies above corner i: corner 2 is (1, 0, 1) and corner 6 is (1, 1, 1).
LmProxyGeometry::LmProxyGeometry()
    : _corners{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},
               {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}}
{
}

LmProxyGeometry::~LmProxyGeometry() {}

void LmProxyGeometry::getProjected2DBBox(const double pModelView[16], const double pProjection[16],
                                         const int pViewport[4], double& pXMin, double& pYMin, double& pXMax,
                                         double& pYMax)
{
    const double width = pViewport[2] - pViewport[0];
    const double height = pViewport[3] - pViewport[1];

    pXMin = std::numeric_limits<double>::max();
    pYMin = std::numeric_limits<double>::max();
    pXMax = std::numeric_limits<double>::min();
    pYMax = std::numeric_limits<double>::min();

    for (const float* corner : _corners)
    {
        double windowX = 0.0;
        double windowY = 0.0;
        double windowZ = 0.0;
        gluProject(corner[0], corner[1], corner[2], pModelView, pProjection, pViewport, &windowX, &windowY,
                   &windowZ);
        // The tests are independent because one corner may move both bounds: a first corner at x =
        // 120 sets the minimum and the maximum to 120.
        if (windowX < pXMin)
        {
            pXMin = windowX;
        }
        if (windowX > pXMax)
        {
            pXMax = windowX;
        }
        if (windowY < pYMin)
        {
            pYMin = windowY;
        }
        if (windowY > pYMax)
        {
            pYMax = windowY;
        }
    }

    // Both bounds are held to both ends, so a box beyond one side collapses to zero width: with
    // viewport 0, 0, 800, 600, a span of 900 to 1000 becomes 800 to 800.
    if (pXMin < pViewport[0])
    {
        pXMin = pViewport[0];
    }
    if (pXMax < pViewport[0])
    {
        pXMax = pViewport[0];
    }
    if (pXMax > width)
    {
        pXMax = width;
    }
    if (pXMin > width)
    {
        pXMin = width;
    }
    if (pYMin < pViewport[1])
    {
        pYMin = pViewport[1];
    }
    if (pYMax < pViewport[1])
    {
        pYMax = pViewport[1];
    }
    if (pYMax > height)
    {
        pYMax = height;
    }
    if (pYMin > height)
    {
        pYMin = height;
    }
}

void LmProxyGeometry::getProjectedAABB(float& /*pXMin*/, float& /*pYMin*/, float& /*pXMax*/,
                                       float& /*pYMax*/) const
{
}

} // namespace SlUtils
