/*
 * Checks how stored voxel values become model values: which model type each source type gets, what
 * bytes a conversion yields, and which options are refused with which message. The conversion and
 * refusal tests are tables of cases run through one loop, in which a fresh LmValueMapping is
 * configured and its outcome compared. Inputs and expected outputs are raw byte strings, so a
 * conversion must match to the last bit.
 */
#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <tests/support/LmRangedOptions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using LmTest::rangedOptions;
using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmValueMapping;
using SlVoxelizer::LmVolumeOptions;

namespace
{
typedef LmDataTypeHandler Types;
typedef LmValueMapping M;

// Copies the values in the host's byte order, which is also the order expected of converted
// output.
template <typename T> std::string bytesOf(const std::vector<T>& pValues)
{
    return std::string(reinterpret_cast<const char*>(pValues.data()), pValues.size() * sizeof(T));
}

// Reverses the bytes of each whole unit of pUnit bytes; a shorter remainder at the end would stay
// as it is. Applied to host-order values, it yields the opposite byte order, which the cases with
// swap set feed in.
std::string swapped(std::string pBytes, size_t pUnit)
{
    for (size_t i = 0; i + pUnit <= pBytes.size(); i += pUnit)
    {
        for (size_t b = 0; b < pUnit / 2; ++b)
        {
            std::swap(pBytes[i + b], pBytes[i + pUnit - 1 - b]);
        }
    }
    return pBytes;
}
} // namespace

TEST(LmValueMappingTest, EveryStoredTypeHasItsModelTypeByDefault)
{
    // Both tables are indexed by the SourceType value, so they must follow the enum's order. An
    // entry left out at the end would silently become zero.
    const Types::VoxelDataType expected[M::eNbSourceTypes] = {
        Types::eUChar,  Types::eFloat,  Types::eUShort, Types::eFloat,  Types::eFloat,
        Types::eFloat,  Types::eFloat,  Types::eFloat,  Types::eUChar4, Types::eUChar4,
        Types::eFloat4, Types::eFloat4, Types::eFloat4};
    // Sizes cover a whole stored voxel, not one component: three 8-byte doubles make 24.
    const unsigned int bytes[M::eNbSourceTypes] = {1, 1, 2, 2, 4, 4, 4, 8, 3, 4, 12, 24, 12};
    for (int t = 0; t < M::eNbSourceTypes; ++t)
    {
        const M::SourceType type = static_cast<M::SourceType>(t);
        SCOPED_TRACE(M::getSourceTypeName(type));
        EXPECT_EQ(expected[t], M::getDefaultType(type, false));
        EXPECT_EQ(bytes[t], M::getSourceByteSize(type));
        // A scale makes every single value a float; colours and vectors keep their type.
        const bool single = expected[t] != Types::eUChar4 && expected[t] != Types::eFloat4;
        EXPECT_EQ(single ? Types::eFloat : expected[t], M::getDefaultType(type, true));
    }
}

TEST(LmValueMappingTest, ValuesConvertAsTheMappingSays)
{
    struct Case
    {
        const char* name;
        M::SourceType source;
        // True when the input's byte order is the reverse of the host's.
        bool swap;
        // The cases expect a slope of 0 with intercept 0 to mean no scale, just like a slope of 1
        // with intercept 0.
        double slope;
        double intercept;
        LmVolumeOptions options;
        std::string in;
        Types::VoxelDataType type;
        std::string out;
        // Expected only where the output bytes equal the input bytes; a byte swap rules it out
        // even when the type is kept.
        bool identity;
    };
    // Scaling comes before the range: the stored 1024 becomes 1024 - 1024 = 0, the middle of -1000
    // to 1000, so 0.5 × 255 = 127.5 rounds up to 128. Stored 0 becomes -1024 and is clamped to 0,
    // and 3000 is clamped to 255. A float target maps the range to 0 to 1: 50 in -100 to 100 gives
    // 150 / 200 = 0.75. NaN becomes 0. Colours ignore slope and intercept, and RGB gains alpha 255
    // except for black, which stays all zero.
    const std::vector<Case> cases = {
        {"uint8 kept", M::eUInt8, false, 0, 0, LmVolumeOptions(), bytesOf<uint8_t>({0, 7, 255}),
         Types::eUChar, bytesOf<uint8_t>({0, 7, 255}), true},
        {"uint16 big-endian", M::eUInt16, true, 0, 0, LmVolumeOptions(),
         swapped(bytesOf<uint16_t>({1, 513, 65535}), 2), Types::eUShort, bytesOf<uint16_t>({1, 513, 65535}),
         false},
        {"int16 into float", M::eInt16, false, 1, 0, LmVolumeOptions(),
         bytesOf<int16_t>({-32768, -1, 0, 1200}), Types::eFloat,
         bytesOf<float>({-32768.f, -1.f, 0.f, 1200.f}), false},
        {"int32 big-endian into float", M::eInt32, true, 0, 0, LmVolumeOptions(),
         swapped(bytesOf<int32_t>({-7, 16777216}), 4), Types::eFloat, bytesOf<float>({-7.f, 16777216.f}),
         false},
        {"uint32 into float", M::eUInt32, false, 0, 0, LmVolumeOptions(), bytesOf<uint32_t>({4000000000u}),
         Types::eFloat, bytesOf<float>({4e9f}), false},
        {"float64 into float", M::eFloat64, false, 0, 0, LmVolumeOptions(), bytesOf<double>({0.1, -1e300}),
         Types::eFloat, bytesOf<float>({0.1f, -std::numeric_limits<float>::infinity()}), false},
        {"scaled uint8", M::eUInt8, false, 0.5, -3, LmVolumeOptions(), bytesOf<uint8_t>({0, 6, 255}),
         Types::eFloat, bytesOf<float>({-3.f, 0.f, 124.5f}), false},
        {"slope 1, intercept 0 is no scale", M::eUInt16, false, 1, 0, LmVolumeOptions(),
         bytesOf<uint16_t>({9}), Types::eUShort, bytesOf<uint16_t>({9}), true},
        {"Hounsfield units into uchar", M::eInt16, false, 1, -1024, rangedOptions(Types::eUChar, -1000, 1000),
         bytesOf<int16_t>({0, 24, 1024, 1025, 2024, 3000}), Types::eUChar,
         bytesOf<uint8_t>({0, 0, 128, 128, 255, 255}), false},
        {"float into ushort", M::eFloat32, false, 0, 0, rangedOptions(Types::eUShort, 0, 1),
         bytesOf<float>({-1.f, 0.5f, 2.f, std::nanf("")}), Types::eUShort,
         bytesOf<uint16_t>({0, 32768, 65535, 0}), false},
        {"int16 into the unit range of float", M::eInt16, false, 0, 0,
         rangedOptions(Types::eFloat, -100, 100), bytesOf<int16_t>({-200, 0, 50, 100}), Types::eFloat,
         bytesOf<float>({0.f, 0.5f, 0.75f, 1.f}), false},
        {"RGB, black stays empty", M::eRGB8, false, 2, 1, LmVolumeOptions(),
         bytesOf<uint8_t>({0, 0, 0, 1, 0, 9}), Types::eUChar4, bytesOf<uint8_t>({0, 0, 0, 0, 1, 0, 9, 255}),
         false},
        {"RGBA kept", M::eRGBA8, false, 0, 0, LmVolumeOptions(), bytesOf<uint8_t>({1, 2, 3, 4}),
         Types::eUChar4, bytesOf<uint8_t>({1, 2, 3, 4}), true},
        {"vec3 float64 big-endian", M::eVec3Float64, true, 0, 0, LmVolumeOptions(),
         swapped(bytesOf<double>({1.5, -2, 3}), 8), Types::eFloat4, bytesOf<float>({1.5f, -2.f, 3.f, 0.f}),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LmValueMapping mapping;
        std::string problem;
        // A fatal assertion, because convert has no meaning after a failed configure; it also ends
        // the test, so later cases do not run.
        ASSERT_TRUE(mapping.configure(c.source, c.swap, c.slope, c.intercept, c.options, problem)) << problem;
        EXPECT_EQ(c.type, mapping.getTargetType());
        EXPECT_EQ(c.identity, mapping.isIdentity());
        std::string in = c.in;
        // Counts voxels rather than components: 6 bytes of RGB are 2 voxels, which need 8 bytes of
        // uchar4 output.
        const size_t count = in.size() / M::getSourceByteSize(c.source);
        // The non-zero fill exposes bytes that convert fails to write, which could otherwise pass
        // where zeros are expected.
        std::string out(count * Types::canalByteSize(c.type), '\x5a');
        mapping.convert(reinterpret_cast<unsigned char*>(&in[0]), count,
                        reinterpret_cast<unsigned char*>(&out[0]));
        EXPECT_TRUE(out == c.out);
    }
}

TEST(LmValueMappingTest, OptionsThatTheValuesCannotTakeAreRefused)
{
    // Asks for a type without giving a range, which is refused when the values would by default be
    // kept as another type.
    LmVolumeOptions typed;
    typed.hasType = true;
    typed.type = Types::eUShort;
    LmVolumeOptions colour;
    colour.hasType = true;
    colour.type = Types::eUChar;
    struct Case
    {
        M::SourceType source;
        double slope;
        LmVolumeOptions options;
        // Compared in full, so a change to the wording of a message in configure has to be
        // repeated here.
        std::string problem;
    };
    // A slope of 2 makes uint8 count as scaled, so its default is float and ushort is refused as
    // for int16. The range 5 to 5 fails because MIN must be strictly below MAX, and INFINITY
    // because both ends must be finite.
    const std::vector<Case> cases = {
        {M::eInt16, 0, typed,
         "the file's int16 values are kept as float; --type ushort needs --range MIN MAX"},
        {M::eUInt8, 2, typed,
         "the file's scaled uint8 values are kept as float; --type ushort needs --range MIN MAX"},
        {M::eRGB8, 0, colour,
         "the file's RGB 8-bit values are kept as uchar4; --type uchar cannot hold them"},
        {M::eVec3Float32, 0, rangedOptions(Types::eFloat, 0, 1),
         "--range maps single values, but the file holds vec3 float32 voxels"},
        {M::eInt16, 0, rangedOptions(Types::eUChar, 5, 5), "--range needs finite MIN < MAX"},
        {M::eInt16, 0, rangedOptions(Types::eUChar, 0, INFINITY), "--range needs finite MIN < MAX"},
        {M::eInt16, 0, rangedOptions(Types::eUChar4, 0, 1),
         "--range maps into uchar, ushort or float, not uchar4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.problem);
        LmValueMapping mapping;
        std::string problem;
        EXPECT_FALSE(mapping.configure(c.source, false, c.slope, 0, c.options, problem));
        EXPECT_EQ(c.problem, problem);
    }
}
