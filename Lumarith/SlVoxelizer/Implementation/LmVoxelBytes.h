#pragma once
// Small inline byte operations of the whole-level passes, sized for voxel runs of a few bytes where a
// library call per run would cost more than the copy itself.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SlVoxelizer
{

// Copies pBytes bytes; the sizes of one voxel or of a brick row of 8 voxels are copied inline.
inline void copyVoxelBytes(unsigned char* pTo, const unsigned char* pFrom, size_t pBytes)
{
    switch (pBytes)
    {
    case 1:
        *pTo = *pFrom;
        return;
    case 2:
        std::memcpy(pTo, pFrom, 2);
        return;
    case 4:
        std::memcpy(pTo, pFrom, 4);
        return;
    case 8:
        std::memcpy(pTo, pFrom, 8);
        return;
    case 16:
        std::memcpy(pTo, pFrom, 16);
        return;
    case 32:
        std::memcpy(pTo, pFrom, 32);
        return;
    case 128:
        std::memcpy(pTo, pFrom, 128);
        return;
    default:
        std::memcpy(pTo, pFrom, pBytes);
    }
}

// The bitwise OR of every 8-byte word (and trailing byte) of the run: 0 exactly when all bytes are 0.
inline uint64_t orOfBytes(const unsigned char* pData, size_t pBytes)
{
    uint64_t bits = 0;
    size_t index = 0;
    for (; index + 8 <= pBytes; index += 8)
    {
        uint64_t word;
        std::memcpy(&word, pData + index, 8);
        bits |= word;
    }
    for (; index < pBytes; ++index)
    {
        bits |= pData[index];
    }
    return bits;
}

inline bool hasNonZeroByte(const unsigned char* pData, size_t pBytes)
{
    return orOfBytes(pData, pBytes) != 0;
}

// Number of voxels of pVoxelBytes bytes in a run of pCount that have at least one non-zero byte.
inline uint64_t countNonZeroVoxels(const unsigned char* pData, size_t pCount, size_t pVoxelBytes)
{
    uint64_t count = 0;
    if (pVoxelBytes == 1 && pCount == 8)
    {
        // High bit of each byte of `zero` is set exactly where that byte of the word is 0.
        const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
        uint64_t word;
        std::memcpy(&word, pData, 8);
        const uint64_t zero = ~(((word & low7) + low7) | word | low7);
        return 8 - (((zero >> 7) * 0x0101010101010101ull) >> 56);
    }
    for (size_t index = 0; index < pCount; ++index)
    {
        count += hasNonZeroByte(pData + index * pVoxelBytes, pVoxelBytes) ? 1 : 0;
    }
    return count;
}

} // namespace SlVoxelizer
