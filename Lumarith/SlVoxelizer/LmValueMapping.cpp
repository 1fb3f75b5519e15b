#include <Lumarith/SlVoxelizer/LmValueMapping.h>

#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
typedef LmDataTypeHandler Types;

struct SourceInfo
{
    const char* name;
    unsigned int components;
    unsigned int componentBytes;
};

const SourceInfo cSources[LmValueMapping::eNbSourceTypes] = {
    {"uint8", 1, 1},      {"int8", 1, 1},       {"uint16", 1, 2},       {"int16", 1, 2},
    {"uint32", 1, 4},     {"int32", 1, 4},      {"float32", 1, 4},      {"float64", 1, 8},
    {"RGB 8-bit", 3, 1},  {"RGBA 8-bit", 4, 1}, {"vec3 float32", 3, 4}, {"vec3 float64", 3, 8},
    {"vec3 int32", 3, 4},
};

bool isSingleValue(LmValueMapping::SourceType pType)
{
    return cSources[pType].components == 1;
}

template <typename T> T load(const unsigned char* pAt)
{
    T value;
    std::memcpy(&value, pAt, sizeof(T));
    return value;
}

template <typename T> void store(unsigned char* pAt, T pValue)
{
    std::memcpy(pAt, &pValue, sizeof(T));
}

void swapBytes(unsigned char* pData, size_t pUnits, unsigned int pUnitBytes)
{
    switch (pUnitBytes)
    {
    case 2:
        for (size_t i = 0; i < pUnits; ++i)
        {
            store(pData + 2 * i, __builtin_bswap16(load<uint16_t>(pData + 2 * i)));
        }
        break;
    case 4:
        for (size_t i = 0; i < pUnits; ++i)
        {
            store(pData + 4 * i, __builtin_bswap32(load<uint32_t>(pData + 4 * i)));
        }
        break;
    case 8:
        for (size_t i = 0; i < pUnits; ++i)
        {
            store(pData + 8 * i, __builtin_bswap64(load<uint64_t>(pData + 8 * i)));
        }
        break;
    }
}

// pValue quantised into 0..pTop, rounded to nearest; NaN is 0.
template <typename T> T quantise(double pValue, double pTop)
{
    const double scaled = std::floor(pValue * pTop + 0.5);
    return static_cast<T>(scaled >= pTop ? pTop : (scaled > 0.0 ? scaled : 0.0));
}

std::string typeName(Types::VoxelDataType pType)
{
    return Types::getTypeName(pType);
}
} // namespace

const char* LmValueMapping::getSourceTypeName(SourceType pType)
{
    return pType < eNbSourceTypes ? cSources[pType].name : "";
}

unsigned int LmValueMapping::getSourceByteSize(SourceType pType)
{
    return pType < eNbSourceTypes ? cSources[pType].components * cSources[pType].componentBytes : 0;
}

unsigned int LmValueMapping::getComponentByteSize(SourceType pType)
{
    return pType < eNbSourceTypes ? cSources[pType].componentBytes : 0;
}

bool LmValueMapping::isScale(double pSlope, double pIntercept)
{
    return std::isfinite(pSlope) && std::isfinite(pIntercept) && pSlope != 0.0 &&
           !(pSlope == 1.0 && pIntercept == 0.0);
}

LmDataTypeHandler::VoxelDataType LmValueMapping::getDefaultType(SourceType pType, bool pScaled)
{
    switch (pType)
    {
    case eUInt8:
        return pScaled ? Types::eFloat : Types::eUChar;
    case eUInt16:
        return pScaled ? Types::eFloat : Types::eUShort;
    case eRGB8:
    case eRGBA8:
        return Types::eUChar4;
    case eVec3Float32:
    case eVec3Float64:
    case eVec3Int32:
        return Types::eFloat4;
    default:
        return Types::eFloat;
    }
}

LmValueMapping::LmValueMapping()
    : _source(eUInt8), _target(Types::eUChar), _swapBytes(false), _scaled(false), _slope(1.0),
      _intercept(0.0), _ranged(false), _rangeMin(0.0), _rangeScale(1.0)
{
}

bool LmValueMapping::configure(SourceType pType, bool pSwapBytes, double pSlope, double pIntercept,
                               const LmVolumeOptions& pOptions, std::string& pProblem)
{
    *this = LmValueMapping();
    _source = pType;
    _swapBytes = pSwapBytes && cSources[pType].componentBytes > 1;
    // A scale belongs to single values; colours and vectors are kept as they are.
    _scaled = isSingleValue(pType) && isScale(pSlope, pIntercept);
    if (_scaled)
    {
        _slope = pSlope;
        _intercept = pIntercept;
    }
    const Types::VoxelDataType natural = getDefaultType(pType, _scaled);
    const std::string values = std::string(_scaled ? "scaled " : "") + getSourceTypeName(pType) + " values";
    if (pOptions.hasRange)
    {
        if (!isSingleValue(pType))
        {
            pProblem = "--range maps single values, but the file holds " +
                       std::string(getSourceTypeName(pType)) + " voxels";
            return false;
        }
        if (!std::isfinite(pOptions.rangeMin) || !std::isfinite(pOptions.rangeMax) ||
            !(pOptions.rangeMin < pOptions.rangeMax))
        {
            pProblem = "--range needs finite MIN < MAX";
            return false;
        }
        const Types::VoxelDataType type = pOptions.hasType ? pOptions.type : natural;
        if (type != Types::eUChar && type != Types::eUShort && type != Types::eFloat)
        {
            pProblem = "--range maps into uchar, ushort or float, not " + typeName(type);
            return false;
        }
        _target = type;
        _ranged = true;
        _rangeMin = pOptions.rangeMin;
        _rangeScale = 1.0 / (pOptions.rangeMax - pOptions.rangeMin);
        return true;
    }
    if (pOptions.hasType && pOptions.type != natural)
    {
        pProblem = "the file's " + values + " are kept as " + typeName(natural) + "; --type " +
                   typeName(pOptions.type) +
                   (isSingleValue(pType) ? " needs --range MIN MAX" : " cannot hold them");
        return false;
    }
    _target = natural;
    return true;
}

bool LmValueMapping::isIdentity() const
{
    if (_swapBytes || _scaled || _ranged)
    {
        return false;
    }
    return (_source == eUInt8 && _target == Types::eUChar) ||
           (_source == eUInt16 && _target == Types::eUShort) ||
           (_source == eFloat32 && _target == Types::eFloat) ||
           (_source == eRGBA8 && _target == Types::eUChar4);
}

template <typename T>
void LmValueMapping::convertScalar(const unsigned char* pIn, size_t pCount, unsigned char* pOut) const
{
    if (_ranged)
    {
        for (size_t i = 0; i < pCount; ++i)
        {
            const double value = static_cast<double>(load<T>(pIn + i * sizeof(T))) * _slope + _intercept;
            const double unit = (value - _rangeMin) * _rangeScale;
            switch (_target)
            {
            case Types::eUChar:
                pOut[i] = quantise<uint8_t>(unit, 255.0);
                break;
            case Types::eUShort:
                store(pOut + 2 * i, quantise<uint16_t>(unit, 65535.0));
                break;
            default:
                store(pOut + 4 * i, unit >= 1.0 ? 1.0f : (unit > 0.0 ? static_cast<float>(unit) : 0.0f));
                break;
            }
        }
        return;
    }
    if (_target != Types::eFloat)
    {
        // uint8 into uchar or uint16 into ushort, unscaled: the values as they are.
        std::memcpy(pOut, pIn, pCount * sizeof(T));
        return;
    }
    for (size_t i = 0; i < pCount; ++i)
    {
        const T value = load<T>(pIn + i * sizeof(T));
        store(pOut + 4 * i, _scaled ? static_cast<float>(static_cast<double>(value) * _slope + _intercept)
                                    : static_cast<float>(value));
    }
}

template <typename T>
void LmValueMapping::convertVector(const unsigned char* pIn, size_t pCount, unsigned char* pOut) const
{
    for (size_t i = 0; i < pCount; ++i)
    {
        const float vector[4] = {static_cast<float>(load<T>(pIn + (3 * i) * sizeof(T))),
                                 static_cast<float>(load<T>(pIn + (3 * i + 1) * sizeof(T))),
                                 static_cast<float>(load<T>(pIn + (3 * i + 2) * sizeof(T))), 0.0f};
        std::memcpy(pOut + 16 * i, vector, sizeof vector);
    }
}

void LmValueMapping::convert(unsigned char* pIn, size_t pCount, unsigned char* pOut) const
{
    if (_swapBytes)
    {
        swapBytes(pIn, pCount * cSources[_source].components, cSources[_source].componentBytes);
    }
    switch (_source)
    {
    case eUInt8:
        return convertScalar<uint8_t>(pIn, pCount, pOut);
    case eInt8:
        return convertScalar<int8_t>(pIn, pCount, pOut);
    case eUInt16:
        return convertScalar<uint16_t>(pIn, pCount, pOut);
    case eInt16:
        return convertScalar<int16_t>(pIn, pCount, pOut);
    case eUInt32:
        return convertScalar<uint32_t>(pIn, pCount, pOut);
    case eInt32:
        return convertScalar<int32_t>(pIn, pCount, pOut);
    case eFloat32:
        return convertScalar<float>(pIn, pCount, pOut);
    case eFloat64:
        return convertScalar<double>(pIn, pCount, pOut);
    case eRGB8:
        // Black stays empty space; every other colour is opaque.
        for (size_t i = 0; i < pCount; ++i)
        {
            const unsigned char* rgb = pIn + 3 * i;
            unsigned char* voxel = pOut + 4 * i;
            voxel[0] = rgb[0];
            voxel[1] = rgb[1];
            voxel[2] = rgb[2];
            voxel[3] = (rgb[0] | rgb[1] | rgb[2]) != 0 ? 255 : 0;
        }
        return;
    case eRGBA8:
        std::memcpy(pOut, pIn, pCount * 4);
        return;
    case eVec3Float32:
        return convertVector<float>(pIn, pCount, pOut);
    case eVec3Float64:
        return convertVector<double>(pIn, pCount, pOut);
    case eVec3Int32:
        return convertVector<int32_t>(pIn, pCount, pOut);
    case eNbSourceTypes:
        return;
    }
}

} // namespace SlVoxelizer
