#version 400 core
// Fragment stage of the ray map: writes the world-space direction of each pixel's primary ray
// as (x, y, z, 0). A zero direction marks a pixel that casts no ray.
//
// Every camera model is a function of the pixel centre p (gl_FragCoord.xy: pixel (i, j) has its
// centre at (i + 0.5, j + 0.5)), the image resolution r = uImageResolution, the camera axes
// X, Y, Z = uCameraXAxis, uCameraYAxis, uCameraZAxis (world coordinates; the camera looks
// along -Z) and the view-plane distance d = uCameraViewPlaneDistance. A direction (a, b, c)
// in camera coordinates is a X + b Y + c Z in world coordinates, normalised.
// With c = r / 2, q = p - c and R = min(r.x, r.y) / 2 (half the shorter image side):
//
// - Classical (getClassicalRayDirection): the ray from the eye through the pixel centre on a
//   view plane at distance d whose half-height is 1 and half-width is r.x / r.y:
//     s = (2 p / r - 1) * (r.x / r.y, 1), direction (s.x, s.y, -d).
//
// - Fish-eye (getFishEyeRayDirection): the angle psi from the optical axis grows linearly with
//   the distance from the image centre and reaches uFishEyePsiMaxAngle degrees at R:
//     rho = |q| / R, psi = rho * radians(uFishEyePsiMaxAngle), u = q / |q| (0 at the centre),
//     direction (sin(psi) u.x, sin(psi) u.y, -cos(psi)); zero where rho > 1.
//
// - Reflection map (getReflectionMapRayDirection): a mirror ball of radius 1 seen along -Z
//   without perspective, filling the circle of radius R. At n = (u.x, u.y, sqrt(1 - |u|^2)),
//   u = q / R, the view direction v = (0, 0, -1) is reflected: v - 2 dot(n, v) n. The centre
//   looks back at the camera, the rim behind the ball. Zero where |u| > 1.
//
// - Refraction map (getRefractionMapRayDirection): the same ball made of glass of refractive
//   index 1.5. v enters at n and is refracted: t1 = refract(v, n, 1 / 1.5); it leaves at
//   e = n - 2 dot(n, t1) t1 and is refracted again: refract(t1, -e, 1.5). The centre looks
//   straight ahead, the view widens towards the rim. Zero where |u| > 1.

uniform vec2 uImageResolution;
uniform vec3 uCameraXAxis;
uniform vec3 uCameraYAxis;
uniform vec3 uCameraZAxis;
uniform float uCameraViewPlaneDistance;
uniform float uFishEyePsiMaxAngle;

layout(location = 0) out vec4 oRayDirection;

subroutine vec3 RayDirection(vec2 pPixelCentre);
subroutine uniform RayDirection uRayDirection;

const float cGlassRefractiveIndex = 1.5;

vec3 toWorld(vec3 pCameraDirection)
{
    vec3 world = pCameraDirection.x * uCameraXAxis + pCameraDirection.y * uCameraYAxis +
                 pCameraDirection.z * uCameraZAxis;
    float length2 = dot(world, world);
    return length2 > 0.0 ? world * inversesqrt(length2) : vec3(0.0);
}

// Position of the pixel centre relative to the circle of radius R around the image centre.
vec2 inCircle(vec2 pPixelCentre)
{
    return (pPixelCentre - 0.5 * uImageResolution) / (0.5 * min(uImageResolution.x, uImageResolution.y));
}

subroutine(RayDirection) vec3 getClassicalRayDirection(vec2 pPixelCentre)
{
    vec2 s = (2.0 * pPixelCentre / uImageResolution - 1.0) * vec2(uImageResolution.x / uImageResolution.y, 1.0);
    return toWorld(vec3(s, -uCameraViewPlaneDistance));
}

subroutine(RayDirection) vec3 getFishEyeRayDirection(vec2 pPixelCentre)
{
    vec2 u = inCircle(pPixelCentre);
    float rho = length(u);
    if (rho > 1.0)
    {
        return vec3(0.0);
    }
    float psi = rho * radians(uFishEyePsiMaxAngle);
    vec2 azimuth = rho > 0.0 ? u / rho : vec2(0.0);
    return toWorld(vec3(sin(psi) * azimuth, -cos(psi)));
}

subroutine(RayDirection) vec3 getReflectionMapRayDirection(vec2 pPixelCentre)
{
    vec2 u = inCircle(pPixelCentre);
    float rho2 = dot(u, u);
    if (rho2 > 1.0)
    {
        return vec3(0.0);
    }
    vec3 normal = vec3(u, sqrt(1.0 - rho2));
    vec3 view = vec3(0.0, 0.0, -1.0);
    return toWorld(view - 2.0 * dot(normal, view) * normal);
}

subroutine(RayDirection) vec3 getRefractionMapRayDirection(vec2 pPixelCentre)
{
    vec2 u = inCircle(pPixelCentre);
    float rho2 = dot(u, u);
    if (rho2 > 1.0)
    {
        return vec3(0.0);
    }
    vec3 normal = vec3(u, sqrt(1.0 - rho2));
    vec3 inside = refract(vec3(0.0, 0.0, -1.0), normal, 1.0 / cGlassRefractiveIndex);
    vec3 exitPoint = normal - 2.0 * dot(normal, inside) * inside;
    return toWorld(refract(inside, -exitPoint, cGlassRefractiveIndex));
}

void main()
{
    oRayDirection = vec4(uRayDirection(gl_FragCoord.xy), 0.0);
}
