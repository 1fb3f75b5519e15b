#pragma once
// Small vector types of the CUDA runtime and their make_ functions, laid out as on the device
// so host code and device code can share arrays of them.

struct int4
{
    int x, y, z, w;
};

struct uint2
{
    unsigned int x, y;
};

struct uchar4
{
    unsigned char x, y, z, w;
};

struct alignas(16) float4
{
    float x, y, z, w;
};

inline int4 make_int4(int pX, int pY, int pZ, int pW)
{
    return int4{pX, pY, pZ, pW};
}

inline uint2 make_uint2(unsigned int pX, unsigned int pY)
{
    return uint2{pX, pY};
}

inline uchar4 make_uchar4(unsigned char pX, unsigned char pY, unsigned char pZ, unsigned char pW)
{
    return uchar4{pX, pY, pZ, pW};
}

inline float4 make_float4(float pX, float pY, float pZ, float pW)
{
    return float4{pX, pY, pZ, pW};
}
