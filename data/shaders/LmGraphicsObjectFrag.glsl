#version 330 core
// Fragment stage of a mesh drawn by LmGraphics::LmIGraphicsObject: the mesh colour lit
// by a light at the eye, facing away from it along -z.

uniform vec4 uMeshColor;

in vec3 vNormal;
in vec2 vTexCoord;

out vec4 oColor;

void main()
{
    float shade = 1.0;
    if (dot(vNormal, vNormal) > 0.0)
    {
        shade = abs(normalize(vNormal).z);
    }
    oColor = vec4(uMeshColor.rgb * shade, uMeshColor.a);
}
