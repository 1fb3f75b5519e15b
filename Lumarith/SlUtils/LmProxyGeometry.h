#pragma once
// A box given by its eight corners, drawn or projected in place of the voxel data; it gives the
// window rectangle the box covers, clamped to the viewport, so a renderer can limit its work.

#include <Lumarith/LumarithExport.h>

namespace SlUtils
{

class LUMARITH_EXPORT LmProxyGeometry
{
public:
    // The unit cube.
    LmProxyGeometry();
    virtual ~LmProxyGeometry();

    // Window-space bounds of the projected corners (gluProject with the given column-major
    // matrices and viewport x, y, width, height), clamped below by the viewport origin and above
    // by width - x and height - y. The bounds start at the largest double (minima) and at the
    // smallest positive double (maxima), so a maximum that no corner raised keeps that value.
    void getProjected2DBBox(const double pModelView[16], const double pProjection[16], const int pViewport[4],
                            double& pXMin, double& pYMin, double& pXMax, double& pYMax);

    // Computes nothing yet: the outputs are left unchanged.
    void getProjectedAABB(float& pXMin, float& pYMin, float& pXMax, float& pYMax) const;

protected:
    float _corners[8][3];
};

} // namespace SlUtils
