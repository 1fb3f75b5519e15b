// The RAW reader on tiny volumes of every voxel type. The input gives the type, the extent and the
// voxel bytes (repeated to fill the volume). Every voxel of the finest level reads back as the dense
// volume has it, and every level's files equal those of a voxel-by-voxel conversion.

#include <tests/fuzz/LmFuzzSupport.h>

#include <tests/Lumarith/SlVoxelizer/LmReferenceModel.h>

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmIRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;

// Extents up to 19 voxels: padded to 32, so a model has up to three levels.
const unsigned int cMaxExtent = 19;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 4)
    {
        return 0;
    }
    const auto type = static_cast<LmDataTypeHandler::VoxelDataType>(pData[0] % 5);
    const unsigned int size[3] = {pData[1] % cMaxExtent + 1u, pData[2] % cMaxExtent + 1u,
                                  pData[3] % cMaxExtent + 1u};
    const size_t bytes = LmDataTypeHandler::canalByteSize(type);
    std::string volume(size_t(size[0]) * size[1] * size[2] * bytes, '\0');
    if (pSize > 4)
    {
        for (size_t i = 0; i < volume.size(); ++i)
        {
            volume[i] = static_cast<char>(pData[4 + i % (pSize - 4)]);
        }
    }
    const std::string directory = LmFuzz::scratchFile("raw");
    LmFuzz::resetDirectory(directory);
    const std::string input = directory + "/input.raw";
    LmFuzz::writeFile(input, volume);

    const std::string base = directory + "/fast";
    SlVoxelizer::LmRAWFileReader reader;
    reader.setFilename(base);
    reader.setInputFilename(input);
    reader.setDataType(type);
    reader.setVolumeSize(size[0], size[1], size[2]);
    LmFuzz::check(reader.read(), "a tiny volume is voxelized");
    const unsigned int finest = SlVoxelizer::LmIRAWFileReader::getFinestLevel(reader.getDataResolution());

    {
        LmDataStructureIOHandler store(base, finest, 8, type, false);
        const unsigned int n = store.getVoxelResolution();
        std::vector<char> voxel(bytes);
        const std::string zero(bytes, '\0');
        for (unsigned int z = 0; z < n; ++z)
        {
            for (unsigned int y = 0; y < n; ++y)
            {
                for (unsigned int x = 0; x < n; ++x)
                {
                    unsigned int position[3] = {x, y, z};
                    store.getVoxel(position, voxel.data(), 0);
                    const bool inside = x < size[0] && y < size[1] && z < size[2];
                    const size_t offset = ((size_t(z) * size[1] + y) * size[0] + x) * bytes;
                    const std::string expected = inside ? volume.substr(offset, bytes) : zero;
                    LmFuzz::check(std::memcmp(voxel.data(), expected.data(), bytes) == 0,
                                  "every finest voxel reads back as the dense volume has it");
                }
            }
        }
        LmFuzz::check(store.isValid(), "the finest level reads");
    }

    const std::string reference = directory + "/slow";
    LmTest::referenceVoxelize(reference, volume, size, type);
    const std::vector<std::string> files = LmTest::modelFiles(base, finest, {type});
    const std::vector<std::string> referenceFiles = LmTest::modelFiles(reference, finest, {type});
    for (size_t f = 0; f < files.size(); ++f)
    {
        LmFuzz::check(LmFuzz::readFile(files[f]) == LmFuzz::readFile(referenceFiles[f]),
                      "every level equals the voxel-by-voxel conversion");
    }
    return 0;
}
