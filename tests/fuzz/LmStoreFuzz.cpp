// The node and brick file store opened on arbitrary files of one level. The input gives the voxel
// type, the level and the brick width, then the node file and the brick file, cut at a separator
// line. Opening the level and reading every node, brick and voxel changes no byte of the files, and
// the store fails exactly when a node word or a brick it needs is not in them.

#include <tests/fuzz/LmFuzzSupport.h>

#include <Lumarith/SlVoxelizer/LmDataStructureIOHandler.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using SlVoxelizer::LmDataStructureIOHandler;
using SlVoxelizer::LmDataTypeHandler;
using SlVoxelizer::LmLevelFormat;

const char cSeparator[] = "\n~~bricks~~\n";

// Whether every word of the node file is there, and the brick file holds as many bricks as there are
// non-empty nodes and every brick they name.
bool holdsEverything(const std::string& pNodes, const std::string& pBricks, unsigned int pNodeResolution,
                     uint64_t pBrickBytes)
{
    const uint64_t words = uint64_t(pNodeResolution) * pNodeResolution * pNodeResolution;
    if (pNodes.size() < 4 * words)
    {
        return false;
    }
    uint64_t bricks = 0;
    for (uint64_t i = 0; i < words; ++i)
    {
        uint32_t word;
        std::memcpy(&word, pNodes.data() + 4 * i, 4);
        if (LmLevelFormat::isEmpty(word))
        {
            continue;
        }
        ++bricks;
        if ((uint64_t(LmLevelFormat::getBrickIndex(word)) + 1) * pBrickBytes > pBricks.size())
        {
            return false;
        }
    }
    return bricks * pBrickBytes <= pBricks.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 3)
    {
        return 0;
    }
    const auto type = static_cast<LmDataTypeHandler::VoxelDataType>(pData[0] % 5);
    const unsigned int level = pData[1] % 3;
    const unsigned int widths[] = {1, 2, 4, 8};
    const unsigned int brickWidth = widths[pData[2] % 4];
    const std::vector<std::string> sections = LmFuzz::splitSections(pData + 3, pSize - 3, cSeparator);
    const std::string nodes = sections[0];
    const std::string bricks = sections.size() > 1 ? sections[1] : std::string();

    const std::string directory = LmFuzz::scratchFile("store");
    LmFuzz::resetDirectory(directory);
    const std::string base = directory + "/s";
    const std::string nodeFile = LmLevelFormat::getFileNameNode(base, level, brickWidth);
    const std::string brickFile =
        LmLevelFormat::getFileNameBrick(base, level, brickWidth, 0, LmDataTypeHandler::getTypeName(type));
    LmFuzz::writeFile(nodeFile, nodes);
    LmFuzz::writeFile(brickFile, bricks);

    bool valid;
    uint64_t brickBytes;
    unsigned int nodeResolution;
    {
        LmDataStructureIOHandler store(base, level, brickWidth, type, false);
        nodeResolution = store.getNodeResolution();
        brickBytes = uint64_t(store.getBrickSize()) * LmDataTypeHandler::canalByteSize(type);
        std::vector<unsigned char> brick(brickBytes);
        unsigned char voxel[16];
        for (unsigned int z = 0; z < nodeResolution; ++z)
        {
            for (unsigned int y = 0; y < nodeResolution; ++y)
            {
                for (unsigned int x = 0; x < nodeResolution; ++x)
                {
                    unsigned int position[3] = {x, y, z};
                    store.getNode(position);
                    store.getBrick(position, brick.data(), 0);
                    unsigned int corner[3] = {x * brickWidth, y * brickWidth, z * brickWidth};
                    store.getVoxel(corner, voxel, 0);
                }
            }
        }
        valid = store.isValid();
    }
    LmFuzz::check(LmFuzz::readFile(nodeFile) == nodes && LmFuzz::readFile(brickFile) == bricks,
                  "reading a level changes no byte of its files");
    LmFuzz::check(valid == holdsEverything(nodes, bricks, nodeResolution, brickBytes),
                  "the store fails exactly when a node word or a brick it needs is missing");
    return 0;
}
