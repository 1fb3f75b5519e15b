#pragma once
// Small vector types of the CUDA runtime and their make_ functions, laid out as on the device
// so host code and device code can share arrays of them: one, two and four channels of
// 8-, 16- and 32-bit integers and of floats.

struct alignas(1) char1
{
    signed char x;
};

struct alignas(2) char2
{
    signed char x, y;
};

struct alignas(4) char4
{
    signed char x, y, z, w;
};

struct alignas(1) uchar1
{
    unsigned char x;
};

struct alignas(2) uchar2
{
    unsigned char x, y;
};

struct alignas(4) uchar4
{
    unsigned char x, y, z, w;
};

struct alignas(2) short1
{
    short x;
};

struct alignas(4) short2
{
    short x, y;
};

struct alignas(8) short4
{
    short x, y, z, w;
};

struct alignas(2) ushort1
{
    unsigned short x;
};

struct alignas(4) ushort2
{
    unsigned short x, y;
};

struct alignas(8) ushort4
{
    unsigned short x, y, z, w;
};

struct alignas(4) int1
{
    int x;
};

struct alignas(8) int2
{
    int x, y;
};

struct alignas(16) int4
{
    int x, y, z, w;
};

struct alignas(4) uint1
{
    unsigned int x;
};

struct alignas(8) uint2
{
    unsigned int x, y;
};

struct alignas(16) uint4
{
    unsigned int x, y, z, w;
};

struct alignas(4) float1
{
    float x;
};

struct alignas(8) float2
{
    float x, y;
};

struct alignas(16) float4
{
    float x, y, z, w;
};

inline char1 make_char1(signed char pX)
{
    return char1{pX};
}

inline char2 make_char2(signed char pX, signed char pY)
{
    return char2{pX, pY};
}

inline char4 make_char4(signed char pX, signed char pY, signed char pZ, signed char pW)
{
    return char4{pX, pY, pZ, pW};
}

inline uchar1 make_uchar1(unsigned char pX)
{
    return uchar1{pX};
}

inline uchar2 make_uchar2(unsigned char pX, unsigned char pY)
{
    return uchar2{pX, pY};
}

inline uchar4 make_uchar4(unsigned char pX, unsigned char pY, unsigned char pZ, unsigned char pW)
{
    return uchar4{pX, pY, pZ, pW};
}

inline short1 make_short1(short pX)
{
    return short1{pX};
}

inline short2 make_short2(short pX, short pY)
{
    return short2{pX, pY};
}

inline short4 make_short4(short pX, short pY, short pZ, short pW)
{
    return short4{pX, pY, pZ, pW};
}

inline ushort1 make_ushort1(unsigned short pX)
{
    return ushort1{pX};
}

inline ushort2 make_ushort2(unsigned short pX, unsigned short pY)
{
    return ushort2{pX, pY};
}

inline ushort4 make_ushort4(unsigned short pX, unsigned short pY, unsigned short pZ, unsigned short pW)
{
    return ushort4{pX, pY, pZ, pW};
}

inline int1 make_int1(int pX)
{
    return int1{pX};
}

inline int2 make_int2(int pX, int pY)
{
    return int2{pX, pY};
}

inline int4 make_int4(int pX, int pY, int pZ, int pW)
{
    return int4{pX, pY, pZ, pW};
}

inline uint1 make_uint1(unsigned int pX)
{
    return uint1{pX};
}

inline uint2 make_uint2(unsigned int pX, unsigned int pY)
{
    return uint2{pX, pY};
}

inline uint4 make_uint4(unsigned int pX, unsigned int pY, unsigned int pZ, unsigned int pW)
{
    return uint4{pX, pY, pZ, pW};
}

inline float1 make_float1(float pX)
{
    return float1{pX};
}

inline float2 make_float2(float pX, float pY)
{
    return float2{pX, pY};
}

inline float4 make_float4(float pX, float pY, float pZ, float pW)
{
    return float4{pX, pY, pZ, pW};
}
