#pragma once
// The on-disk format of one level of a model, in one place: node words, the limits of levels and bricks,
// the names of a level's node and brick files (built and parsed) and the finest level of a resolution.
// The store, the pyramid generator, the model writer and the command-line tools all use it.

#include <Lumarith/LumarithExport.h>

#include <cstdint>
#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmLevelFormat
{
public:
    // Node word: 0 is an empty node; bit 30 marks a node with a brick, bits 29..0 hold its brick index.
    static constexpr uint32_t cEmptyNode = 0;
    static constexpr uint32_t cBrickFlag = 0x40000000u;
    static constexpr uint32_t cBrickIndexMask = 0x3fffffffu;
    // A level holds at most 2^30 bricks, the indices a node word can carry.
    static constexpr uint32_t cMaxBricks = 1u << 30;
    // Largest level whose node count N³ still fits the 32-bit node arithmetic (N = 1024).
    static constexpr unsigned int cMaxLevel = 10;
    // Widest brick whose (W + 2)³ voxels, and so every voxel number in it, fit in 32 bits.
    static constexpr unsigned int cMaxBrickWidth = 1623;
    // Border width of every brick, the "B1" of the file names.
    static constexpr unsigned int cBorderSize = 1;
    // The brick width the RAW reader and the pyramid generator write.
    static constexpr unsigned int cDefaultBrickWidth = 8;
    // Longest data file name that is parsed; a longer one is no name of this format.
    static constexpr size_t cMaxFileNameLength = 4096;

    static bool isEmpty(uint32_t pWord) { return pWord == cEmptyNode; }
    static uint32_t getBrickIndex(uint32_t pWord) { return pWord & cBrickIndexMask; }
    static uint32_t makeNodeWord(uint32_t pBrickIndex) { return pBrickIndex | cBrickFlag; }
    // Well formed: empty, or bit 31 clear and bit 30 set.
    static bool isWellFormed(uint32_t pWord) { return pWord == cEmptyNode || (pWord >> 30) == 1; }

    // Nodes per axis of level pLevel: 2^pLevel (pLevel at most cMaxLevel).
    static uint32_t getNodeResolution(unsigned int pLevel) { return 1u << pLevel; }
    // Voxels in one stored brick, border included: (W + 2)³.
    static uint64_t getBrickVoxelCount(unsigned int pBrickWidth)
    {
        const uint64_t side = static_cast<uint64_t>(pBrickWidth) + 2 * cBorderSize;
        return side * side * side;
    }

    // Index of the finest level of a model of pResolution voxels per axis with bricks of pBrickWidth:
    // floor(log2(pResolution / pBrickWidth)); 0 below one brick.
    static unsigned int getFinestLevel(unsigned int pResolution,
                                       unsigned int pBrickWidth = cDefaultBrickWidth);

    // base_BR<W>_B1_L<L>.nodes
    static std::string getFileNameNode(const std::string& pBaseName, unsigned int pLevel,
                                       unsigned int pBrickWidth);
    // base_BR<W>_B1_L<L>_C<c>_<type>.bricks
    static std::string getFileNameBrick(const std::string& pBaseName, unsigned int pLevel,
                                        unsigned int pBrickWidth, unsigned int pChannel,
                                        const std::string& pTypeName);

    // What a data file name says about its file.
    struct FileName
    {
        enum Kind
        {
            eNotADataFile,
            eNodeFile,
            eBrickFile
        };
        Kind kind = eNotADataFile;
        std::string baseName; // everything before "_BR", directories included
        // Numbers as written; a value of more than 32 bits reads as UINT64_MAX.
        std::string brickWidthText;
        uint64_t brickWidth = 0;
        uint64_t level = 0;
        uint64_t channel = 0;
        std::string typeName; // letters and digits, brick files only
    };
    // Reads a node or brick file name (directories allowed) without recursion, in one pass from its end;
    // kind is eNotADataFile for any other name and for names longer than cMaxFileNameLength.
    static FileName parseFileName(const std::string& pPath);
};

} // namespace SlVoxelizer
