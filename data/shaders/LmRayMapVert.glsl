#version 400 core
// Vertex stage of the ray map: passes the corners of the full-screen quad through. The quad is
// sent in immediate mode, where only generic attribute 0 emits a vertex, so iPosition must be 0.

layout(location = 0) in vec2 iPosition;

void main()
{
    gl_Position = vec4(iPosition, 0.0, 1.0);
}
