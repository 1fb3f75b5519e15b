#include <Lumarith/SlVoxelizer/LmValueRange.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
// Lowest and highest of pCount values of T; plain comparisons, which leave NaN out and vectorise.
template <typename T> bool extremes(const unsigned char* pValues, size_t pCount, T& pLow, T& pHigh)
{
    bool found = false;
    T low = T(0), high = T(0);
    size_t i = 0;
    for (; i < pCount && !found; ++i)
    {
        T value;
        std::memcpy(&value, pValues + i * sizeof(T), sizeof(T));
        if (value == value)
        {
            low = high = value;
            found = true;
        }
    }
    for (; i < pCount; ++i)
    {
        T value;
        std::memcpy(&value, pValues + i * sizeof(T), sizeof(T));
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
    pLow = low;
    pHigh = high;
    return found;
}

template <typename T> void addValues(LmValueRange& pRange, const unsigned char* pValues, size_t pCount)
{
    T low, high;
    if (extremes<T>(pValues, pCount, low, high))
    {
        pRange.add(static_cast<double>(low));
        pRange.add(static_cast<double>(high));
    }
}
} // namespace

LmValueRange::LmValueRange() : _empty(true), _min(0.0), _max(0.0) {}

void LmValueRange::add(double pValue)
{
    if (pValue != pValue)
    {
        return;
    }
    if (_empty)
    {
        _min = _max = pValue;
        _empty = false;
        return;
    }
    _min = std::min(_min, pValue);
    _max = std::max(_max, pValue);
}

void LmValueRange::add(const LmValueRange& pOther)
{
    if (!pOther._empty)
    {
        add(pOther._min);
        add(pOther._max);
    }
}

void LmValueRange::add(LmDataTypeHandler::VoxelDataType pType, const unsigned char* pVoxels, size_t pCount)
{
    switch (pType)
    {
    case LmDataTypeHandler::eUChar:
        return addValues<uint8_t>(*this, pVoxels, pCount);
    case LmDataTypeHandler::eUChar4:
        return addValues<uint8_t>(*this, pVoxels, pCount * 4);
    case LmDataTypeHandler::eUShort:
        return addValues<uint16_t>(*this, pVoxels, pCount);
    case LmDataTypeHandler::eFloat:
        return addValues<float>(*this, pVoxels, pCount);
    case LmDataTypeHandler::eFloat4:
        return addValues<float>(*this, pVoxels, pCount * 4);
    }
}

} // namespace SlVoxelizer
