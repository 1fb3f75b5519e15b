#pragma once
// Small value types shared by the library's interfaces beside the CUDA vector types.

#include <cstddef>

// A 4x4 float matrix stored as OpenGL returns it from glGetFloatv: column-major, so that
// element (row r, column c) sits at index 4c + r and clip coordinates are M * (x, y, z, 1).
struct float4x4
{
    float m[16];

    float& operator()(unsigned int pRow, unsigned int pColumn) { return m[4 * pColumn + pRow]; }
    float operator()(unsigned int pRow, unsigned int pColumn) const { return m[4 * pColumn + pRow]; }
};

static_assert(sizeof(float4x4) == 16 * sizeof(float), "float4x4 must be 16 consecutive floats");
