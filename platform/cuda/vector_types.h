#pragma once
// Small vector types of the CUDA runtime and their make_ functions, laid out as on the device
// so host code and device code can share arrays of them: one, two and four channels of
// 8-, 16- and 32-bit integers and of floats.

// The one-, two- and four-channel types of one scalar, plain structs with members x, y, z, w, each
// aligned to its whole size as on the device, and their make_ functions.
#define LM_CUDA_HOST_VECTOR_TYPES(pName, pScalar)                                                            \
    struct alignas(sizeof(pScalar)) pName##1                                                                 \
    {                                                                                                        \
        pScalar x;                                                                                           \
    };                                                                                                       \
    struct alignas(2 * sizeof(pScalar)) pName##2                                                             \
    {                                                                                                        \
        pScalar x, y;                                                                                        \
    };                                                                                                       \
    struct alignas(4 * sizeof(pScalar)) pName##4                                                             \
    {                                                                                                        \
        pScalar x, y, z, w;                                                                                  \
    };                                                                                                       \
    inline pName##1 make_##pName##1(pScalar pX)                                                              \
    {                                                                                                        \
        return pName##1 {pX};                                                                                \
    }                                                                                                        \
    inline pName##2 make_##pName##2(pScalar pX, pScalar pY)                                                  \
    {                                                                                                        \
        return pName##2 {pX, pY};                                                                            \
    }                                                                                                        \
    inline pName##4 make_##pName##4(pScalar pX, pScalar pY, pScalar pZ, pScalar pW)                          \
    {                                                                                                        \
        return pName##4 {pX, pY, pZ, pW};                                                                    \
    }

LM_CUDA_HOST_VECTOR_TYPES(char, signed char)
LM_CUDA_HOST_VECTOR_TYPES(uchar, unsigned char)
LM_CUDA_HOST_VECTOR_TYPES(short, short)
LM_CUDA_HOST_VECTOR_TYPES(ushort, unsigned short)
LM_CUDA_HOST_VECTOR_TYPES(int, int)
LM_CUDA_HOST_VECTOR_TYPES(uint, unsigned int)
LM_CUDA_HOST_VECTOR_TYPES(float, float)

#undef LM_CUDA_HOST_VECTOR_TYPES
