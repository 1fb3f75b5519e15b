#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

using SlVoxelizer::LmDataTypeHandler;

namespace
{
struct TypeCase
{
    LmDataTypeHandler::VoxelDataType type;
    unsigned int bytes;
    const char* name;
};

const TypeCase cTypes[] = {{LmDataTypeHandler::eUChar, 1, "uchar"},
                           {LmDataTypeHandler::eUChar4, 4, "uchar4"},
                           {LmDataTypeHandler::eUShort, 2, "ushort"},
                           {LmDataTypeHandler::eFloat, 4, "float"},
                           {LmDataTypeHandler::eFloat4, 16, "float4"}};
} // namespace

TEST(LmDataTypeHandlerTest, SizesNamesAndAddressesOfEveryType)
{
    for (const TypeCase& c : cTypes)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, LmDataTypeHandler::canalByteSize(c.type));
        EXPECT_EQ(c.name, LmDataTypeHandler::getTypeName(c.type));

        LmDataTypeHandler::VoxelDataType parsed;
        ASSERT_TRUE(LmDataTypeHandler::getTypeFromName(c.name, parsed));
        EXPECT_EQ(c.type, parsed);

        void* data = LmDataTypeHandler::allocateVoxels(c.type, 4);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(data, LmDataTypeHandler::getAddress(c.type, data, 0));
        EXPECT_EQ(static_cast<char*>(data) + 3 * c.bytes, LmDataTypeHandler::getAddress(c.type, data, 3));
        ::operator delete(data);
    }
}

TEST(LmDataTypeHandlerTest, UnknownNamesAreRejected)
{
    LmDataTypeHandler::VoxelDataType parsed = LmDataTypeHandler::eFloat;
    for (const char* name : {"", "UCHAR", "uint8", "uchar "})
    {
        EXPECT_FALSE(LmDataTypeHandler::getTypeFromName(name, parsed)) << name;
    }
    EXPECT_EQ(LmDataTypeHandler::eFloat, parsed);
}

#ifdef NDEBUG
TEST(LmDataTypeHandlerTest, OutOfRangeTypeGivesNeutralValues)
{
    // The enumeration is 32 bits wide, so every one of these values is defined, and refused.
    for (int32_t value : {5, -1, 1 << 20, INT32_MAX, INT32_MIN})
    {
        SCOPED_TRACE(value);
        const auto bad = static_cast<LmDataTypeHandler::VoxelDataType>(value);
        char data[4];
        EXPECT_EQ(0u, LmDataTypeHandler::canalByteSize(bad));
        EXPECT_EQ(nullptr, LmDataTypeHandler::allocateVoxels(bad, 10));
        EXPECT_EQ(nullptr, LmDataTypeHandler::getAddress(bad, data, 1));
        EXPECT_EQ("", LmDataTypeHandler::getTypeName(bad));
    }
}
#else
TEST(LmDataTypeHandlerDeathTest, OutOfRangeTypeAsserts)
{
    EXPECT_DEATH(LmDataTypeHandler::canalByteSize(static_cast<LmDataTypeHandler::VoxelDataType>(7)),
                 "unknown voxel data type");
}
#endif
