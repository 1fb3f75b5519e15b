#pragma once
// The viewer's camera as volume viewers move it: orbiting around the target (a turntable about the up
// direction, which stays the image's up), panning the eye and target together across the view, and zooming
// towards the target. Until it moves, the camera is exactly the one it was made with, so a first frame
// matches a still image of the same camera.

#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRenderCamera.h>

namespace LmApp
{

class LmOrbitCamera
{
public:
    // pUp must not lie along pEye - pTarget (see LmRenderCamera::isValid).
    LmOrbitCamera(const LmVec3& pEye, const LmVec3& pTarget, const LmVec3& pUp, float pFovDegrees);

    // Turns the eye about the up direction through the target by pAzimuth radians (positive: the eye moves
    // to the camera's right), then raises it towards the up direction by pElevation radians; the elevation
    // stops short of the up direction and its opposite, so the view never turns over.
    void orbit(float pAzimuth, float pElevation);
    // Moves eye and target by pRight and pUp in units of the view's half-height at the target.
    void pan(float pRight, float pUp);
    // Multiplies the distance from the eye to the target by pFactor (clamped to a sensible range).
    void zoom(float pFactor);
    // Back to the camera it was made with.
    void reset();

    // A drag of pDx, pDy window pixels in a window pHeight pixels high: orbiting turns half a turn across
    // the window's height, panning moves the model with the pointer.
    void orbitByDrag(double pDx, double pDy, unsigned int pHeight);
    void panByDrag(double pDx, double pDy, unsigned int pHeight);

    const LmVec3& eye() const { return _eye; }
    const LmVec3& target() const { return _target; }
    const LmVec3& up() const { return _up; }
    float fov() const { return _fov; }
    LmRenderCamera camera(unsigned int pWidth, unsigned int pHeight) const;

private:
    LmVec3 _eye, _target, _up;
    float _fov;
    LmVec3 _initialEye, _initialTarget;
};

} // namespace LmApp
