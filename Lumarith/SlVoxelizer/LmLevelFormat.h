#pragma once
// The on-disk format of one level of a model, in one place: node words, the sizes and limits of levels,
// node files and bricks, the names of a level's node and brick files (built and parsed) and the finest level
// of a resolution. The store, the pyramid generator, the model writer and the command-line tools all use it;
// its inline functions serve device code too.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <string>

// Marks the format's inline functions for device code as well when CUDA compiles them; empty for the host
// compiler.
#if defined(__CUDACC__)
#define LUMARITH_HOST_DEVICE __host__ __device__
#else
#define LUMARITH_HOST_DEVICE
#endif

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmLevelFormat
{
public:
    // Node word: 0 is an empty node; bit 30 marks a node with a brick, bits 29..0 hold its brick index and
    // bit 31 is always 0.
    static constexpr uint32_t cEmptyNode = 0;
    static constexpr uint32_t cReservedBit = 0x80000000u;
    static constexpr uint32_t cBrickFlag = 0x40000000u;
    static constexpr uint32_t cBrickIndexMask = 0x3fffffffu;
    static constexpr unsigned int cBrickFlagShift = 30;
    // Bytes of one node word in a node file.
    static constexpr unsigned int cNodeWordBytes = 4;
    // A level holds at most 2^30 bricks, the indices a node word can carry.
    static constexpr uint32_t cMaxBricks = cBrickIndexMask + 1;
    // Largest level whose node count N³ still fits the 32-bit node arithmetic (N = 1024), and so the most
    // levels a model has: 0 to cMaxLevel.
    static constexpr unsigned int cMaxLevel = 10;
    static constexpr unsigned int cMaxLevelCount = cMaxLevel + 1;
    // Widest brick whose (W + 2)³ voxels, and so every voxel number in it, fit in 32 bits.
    static constexpr unsigned int cMaxBrickWidth = 1623;
    // Border width of every brick, the "B1" of the file names.
    static constexpr unsigned int cBorderSize = 1;
    // The brick width the RAW reader and the pyramid generator write.
    static constexpr unsigned int cDefaultBrickWidth = 8;
    // Longest data file name that is parsed; a longer one is no name of this format.
    static constexpr size_t cMaxFileNameLength = 4096;

    LUMARITH_HOST_DEVICE static constexpr bool isEmpty(uint32_t pWord) { return pWord == cEmptyNode; }
    LUMARITH_HOST_DEVICE static constexpr uint32_t getBrickIndex(uint32_t pWord)
    {
        return pWord & cBrickIndexMask;
    }
    LUMARITH_HOST_DEVICE static constexpr uint32_t makeNodeWord(uint32_t pBrickIndex)
    {
        return pBrickIndex | cBrickFlag;
    }
    // Well formed: empty, or bit 31 clear and bit 30 set.
    LUMARITH_HOST_DEVICE static constexpr bool isWellFormed(uint32_t pWord)
    {
        return pWord == cEmptyNode || (pWord & (cReservedBit | cBrickFlag)) == cBrickFlag;
    }
    LUMARITH_HOST_DEVICE static constexpr bool hasReservedBit(uint32_t pWord)
    {
        return (pWord & cReservedBit) != 0;
    }

    // Nodes per axis of level pLevel: 2^pLevel (pLevel at most cMaxLevel).
    LUMARITH_HOST_DEVICE static constexpr uint32_t getNodeResolution(unsigned int pLevel)
    {
        return 1u << pLevel;
    }
    // Nodes of level pLevel: N³.
    LUMARITH_HOST_DEVICE static constexpr uint64_t getNodeCount(unsigned int pLevel)
    {
        return static_cast<uint64_t>(getNodeResolution(pLevel)) * getNodeResolution(pLevel) *
               getNodeResolution(pLevel);
    }
    // Bytes of the node file of level pLevel: 4 N³.
    LUMARITH_HOST_DEVICE static constexpr uint64_t getNodeFileBytes(unsigned int pLevel)
    {
        return getNodeCount(pLevel) * cNodeWordBytes;
    }
    // Number of node (x, y, z) in a level of pNodeResolution nodes per axis: x fastest, then y, then z.
    LUMARITH_HOST_DEVICE static constexpr uint64_t getNodeNumber(uint32_t pNodeResolution, uint32_t pX,
                                                                 uint32_t pY, uint32_t pZ)
    {
        return (static_cast<uint64_t>(pZ) * pNodeResolution + pY) * pNodeResolution + pX;
    }

    // Voxels per axis of a stored brick, border included: W + 2.
    LUMARITH_HOST_DEVICE static constexpr uint32_t getBrickSide(unsigned int pBrickWidth)
    {
        return pBrickWidth + 2 * cBorderSize;
    }
    // Voxels in one stored brick, border included: (W + 2)³.
    LUMARITH_HOST_DEVICE static constexpr uint64_t getBrickVoxelCount(unsigned int pBrickWidth)
    {
        return static_cast<uint64_t>(getBrickSide(pBrickWidth)) * getBrickSide(pBrickWidth) *
               getBrickSide(pBrickWidth);
    }
    // Number of the voxel at brick coordinates (i, j, k), each 0 to W + 1, in its brick: i fastest.
    LUMARITH_HOST_DEVICE static constexpr uint32_t
    getVoxelNumberInBrick(unsigned int pBrickWidth, uint32_t pI, uint32_t pJ, uint32_t pK)
    {
        return (pK * getBrickSide(pBrickWidth) + pJ) * getBrickSide(pBrickWidth) + pI;
    }
    // Bytes of one voxel of a channel type (the table of the voxel data types); 0 for an unknown type.
    LUMARITH_HOST_DEVICE static constexpr unsigned int getVoxelBytes(LmDataTypeHandler::VoxelDataType pType)
    {
        return pType == LmDataTypeHandler::eUChar    ? 1
               : pType == LmDataTypeHandler::eUChar4 ? 4
               : pType == LmDataTypeHandler::eUShort ? 2
               : pType == LmDataTypeHandler::eFloat  ? 4
               : pType == LmDataTypeHandler::eFloat4 ? 16
                                                     : 0;
    }
    // Bytes of one stored brick of a channel of type pType: (W + 2)³ voxels.
    LUMARITH_HOST_DEVICE static constexpr uint64_t getBrickBytes(unsigned int pBrickWidth,
                                                                 LmDataTypeHandler::VoxelDataType pType)
    {
        return getBrickVoxelCount(pBrickWidth) * getVoxelBytes(pType);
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
