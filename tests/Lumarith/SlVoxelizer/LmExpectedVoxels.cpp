#include <tests/Lumarith/SlVoxelizer/LmExpectedVoxels.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace LmTest
{
namespace LmExpected
{

namespace
{
template <typename T> double load(const unsigned char* pAt)
{
    T value;
    std::memcpy(&value, pAt, sizeof(T));
    return static_cast<double>(value);
}

double scalar(Stored pStored, const unsigned char* pAt)
{
    switch (pStored)
    {
    case eU8:
        return load<uint8_t>(pAt);
    case eI8:
        return load<int8_t>(pAt);
    case eU16:
        return load<uint16_t>(pAt);
    case eI16:
        return load<int16_t>(pAt);
    case eI32:
        return load<int32_t>(pAt);
    case eF32:
        return load<float>(pAt);
    default:
        return load<double>(pAt);
    }
}

template <typename T> void put(std::string& pOut, size_t pIndex, T pValue)
{
    std::memcpy(&pOut[pIndex * sizeof(T)], &pValue, sizeof(T));
}

} // namespace

std::string expectedVoxels(const LmStoredVolume& pVolume, const Mapping& pMapping)
{
    const size_t count = size_t(pVolume.size[0]) * pVolume.size[1] * pVolume.size[2];
    std::string out(count * Types::canalByteSize(pMapping.type), '\0');
    for (size_t i = 0; i < count; ++i)
    {
        const unsigned char* voxel = pVolume.voxel(pMapping.volume, i);
        if (pMapping.stored == eRGB || pMapping.stored == eRGBA)
        {
            for (int c = 0; c < 3; ++c)
            {
                out[4 * i + c] = static_cast<char>(voxel[c]);
            }
            const bool black = (voxel[0] | voxel[1] | voxel[2]) == 0;
            out[4 * i + 3] = static_cast<char>(pMapping.stored == eRGBA ? voxel[3] : black ? 0 : 255);
            continue;
        }
        if (pMapping.stored == eVec3)
        {
            for (int c = 0; c < 3; ++c)
            {
                put(out, 4 * i + c, static_cast<float>(load<float>(voxel + 4 * c)));
            }
            continue;
        }
        const double value = scalar(pMapping.stored, voxel) * pMapping.slope + pMapping.intercept;
        if (pMapping.ranged)
        {
            const double unit =
                std::min(1.0, std::max(0.0, (value - pMapping.low) / (pMapping.high - pMapping.low)));
            if (pMapping.type == Types::eUChar)
                out[i] = static_cast<char>(static_cast<uint8_t>(std::floor(unit * 255.0 + 0.5)));
            else if (pMapping.type == Types::eUShort)
                put(out, i, static_cast<uint16_t>(std::floor(unit * 65535.0 + 0.5)));
            else
                put(out, i, static_cast<float>(unit));
        }
        else if (pMapping.type == Types::eUChar)
            out[i] = static_cast<char>(static_cast<uint8_t>(value));
        else if (pMapping.type == Types::eUShort)
            put(out, i, static_cast<uint16_t>(value));
        else
            put(out, i, static_cast<float>(value));
    }
    return out;
}

// Smallest and largest component of a dense model volume.
std::pair<double, double> componentRange(const std::string& pVoxels, Types::VoxelDataType pType)
{
    std::pair<double, double> range(INFINITY, -INFINITY);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pVoxels.data());
    const size_t components = pType == Types::eUChar4 || pType == Types::eFloat4 ? 4 : 1;
    const size_t count = pVoxels.size() / Types::canalByteSize(pType) * components;
    for (size_t i = 0; i < count; ++i)
    {
        const double value = pType == Types::eUChar || pType == Types::eUChar4 ? bytes[i]
                             : pType == Types::eUShort                         ? load<uint16_t>(bytes + 2 * i)
                                                                               : load<float>(bytes + 4 * i);
        range.first = std::min(range.first, value);
        range.second = std::max(range.second, value);
    }
    return range;
}

} // namespace LmExpected
} // namespace LmTest
