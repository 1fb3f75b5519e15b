#include <tests/apps/model/LmLibraryModel.h>

#include <Lumarith/SlStructure/LmWriter.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <gtest/gtest.h>

#include <cstring>

namespace LmTest
{

typedef SlVoxelizer::LmDataTypeHandler Types;

LmRawVolume::LmRawVolume(Type pType, unsigned int pX, unsigned int pY, unsigned int pZ)
    : _type(pType), _size{pX, pY, pZ}, _bytes(size_t(pX) * pY * pZ * Types::canalByteSize(pType), '\0')
{
}

void LmRawVolume::fill(const unsigned int pLow[3], const unsigned int pHigh[3])
{
    const size_t voxelBytes = Types::canalByteSize(_type);
    const bool fourComponents = _type == Types::eUChar4 || _type == Types::eFloat4;
    for (unsigned int z = pLow[2]; z < pHigh[2]; ++z)
        for (unsigned int y = pLow[1]; y < pHigh[1]; ++y)
            for (unsigned int x = pLow[0]; x < pHigh[0]; ++x)
            {
                char* voxel = &_bytes[((size_t(z) * _size[1] + y) * _size[0] + x) * voxelBytes];
                // 1 to 255, different for neighbours on every axis and for the components of a voxel.
                const unsigned int value = x * 7 + y * 13 + z * 29;
                for (unsigned int c = 0; c < (fourComponents ? 4u : 1u); ++c)
                {
                    const unsigned int component = 1 + (value + 37 * c) % 255;
                    const uint16_t wide = static_cast<uint16_t>(component * 257);
                    const float real = static_cast<float>(component) / 255.0f;
                    if (_type == Types::eUChar || _type == Types::eUChar4)
                        voxel[c] = static_cast<char>(component);
                    else if (_type == Types::eUShort)
                        std::memcpy(voxel, &wide, 2);
                    else
                        std::memcpy(voxel + 4 * c, &real, 4);
                }
            }
}

std::string makeLibraryModel(const LmRawVolume& pVolume, const std::string& pDirectory,
                             const std::string& pName)
{
    const std::string input = pDirectory + "/" + pName + ".raw";
    if (!writeFile(input, pVolume.bytes()))
    {
        ADD_FAILURE() << input << ": cannot write the volume";
        return std::string();
    }
    SlVoxelizer::LmRAWFileReader reader;
    reader.setInputFilename(input);
    reader.setFilename(pDirectory + "/" + pName);
    reader.setDataType(pVolume.type());
    reader.setVolumeSize(pVolume.size()[0], pVolume.size()[1], pVolume.size()[2]);
    LmOutputCapture quiet;
    bool made = reader.read();
    if (made)
    {
        SlStructure::LmWriter writer;
        writer.setModelDirectory(pDirectory.c_str());
        writer.setModelName(pName.c_str());
        writer.setModelMaxResolution(SlVoxelizer::LmLevelFormat::getFinestLevel(reader.getDataResolution()));
        writer.setBrickWidth(SlVoxelizer::LmLevelFormat::cDefaultBrickWidth);
        writer.setNbDataChannels(1);
        writer.setDataTypeNames({Types::getTypeName(pVolume.type())});
        made = writer.write();
    }
    quiet.stop();
    if (!made)
    {
        ADD_FAILURE() << "the library could not make model " << pName << ": " << quiet.err();
        return std::string();
    }
    return pDirectory + "/" + pName + ".xml";
}

} // namespace LmTest
