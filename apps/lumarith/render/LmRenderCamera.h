#pragma once
// A pinhole camera in the model's unit cube: eye, target, up and vertical field of view. It gives the
// fixed-function matrices that the ray map reads its camera frame from, and the same primary rays on the
// host, for the benchmark.

#include <apps/lumarith/render/LmRayCaster.h>

namespace LmApp
{

class LmRenderCamera
{
public:
    // pUp need not be orthogonal to the view direction, only not parallel to it.
    LmRenderCamera(const LmVec3& pEye, const LmVec3& pTarget, const LmVec3& pUp, float pFovDegrees,
                   unsigned int pWidth, unsigned int pHeight);

    // False when eye and target coincide or up is parallel to the view direction.
    bool isValid() const { return _valid; }

    // From the target to the default eye: in front, to the right and a little above, z up.
    static LmVec3 defaultViewDirection() { return {0.55f, -1.0f, 0.45f}; }
    // A camera outside the model that shows all of it, looking at its centre along pDirection: all of a box
    // of size pBox (the unit cube, or the box a volume fills) around pTarget.
    static LmVec3 framingEye(const LmVec3& pTarget, const LmVec3& pDirection, float pFovDegrees,
                             unsigned int pWidth, unsigned int pHeight,
                             const LmVec3& pBox = {1.0f, 1.0f, 1.0f});

    const LmVec3& eye() const { return _eye; }
    // Column-major 4 x 4 matrices, as glLoadMatrixf takes them.
    void modelView(float* pMatrix) const;
    // A perspective projection whose near plane lies at the view-plane distance.
    void projection(float* pMatrix) const;
    // The ray map's classical camera puts the image on a view plane of half-height 1 at this distance,
    // 1 / tan(fov / 2), which gives the field of view over the image height.
    float viewPlaneDistance() const { return _viewPlaneDistance; }

    // Unit direction of the primary ray through the centre of pixel (pX, pY), row 0 at the bottom.
    LmVec3 rayDirection(unsigned int pX, unsigned int pY) const;

private:
    LmVec3 _eye;
    LmVec3 _right;
    LmVec3 _up;
    LmVec3 _back; // the camera looks along -back
    float _viewPlaneDistance;
    unsigned int _width;
    unsigned int _height;
    bool _valid;
};

} // namespace LmApp
