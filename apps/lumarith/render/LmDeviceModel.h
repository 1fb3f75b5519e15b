#pragma once
// One level of a checked model in device memory, ready for the ray caster: the node words of that level
// and of every coarser one (to skip empty space), and the level's bricks of one channel as one scalar per
// voxel, followed by the shells of the empty nodes beside them (LmShellBricks), which the level's words name
// after its own bricks and the coarser levels' words mark as no empty space; and how far empty space
// reaches from each of the level's empty nodes towards each octant (LmEmptyDistances).

#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmVolumeFormat.h>
#include <apps/lumarith/render/LmRayCaster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace LmApp
{

class LmShellBricks;

class LmDeviceModel
{
public:
    LmDeviceModel();
    // Frees the device memory.
    ~LmDeviceModel();

    LmDeviceModel(const LmDeviceModel&) = delete;
    LmDeviceModel& operator=(const LmDeviceModel&) = delete;

    // pModel must have passed its checks. Loads level pLevel and the node words of the coarser levels;
    // on failure pError names the file or the allocation.
    bool load(const LmModelReport& pModel, unsigned int pLevel, std::string& pError);

    // The scene of the loaded level, without the transfer function.
    LmRayCastScene scene() const;

    unsigned int finestLevel() const { return _finestLevel; }
    // The level's bricks, and the shells after them.
    uint64_t brickCount() const { return _brickCount; }
    uint64_t shellCount() const { return _shellCount; }
    // Bytes of device memory the shells hold, part of deviceBytes().
    uint64_t shellBytes() const;
    // Bytes of device memory that the reach of empty space holds (LmEmptyDistances), part of deviceBytes().
    uint64_t emptyDistanceBytes() const { return _emptyDistanceBytes; }
    // Bytes of device memory held.
    uint64_t deviceBytes() const { return _deviceBytes; }

private:
    void release();
    // pFirst, pCount bricks and their scalars; false stops the read.
    typedef std::function<bool(uint64_t pFirst, uint64_t pCount, const unsigned char* pScalars)> BrickChunk;

    // The words of a level's node file. pDrawn: the level whose bricks are loaded, whose node words are
    // checked against them.
    bool readNodes(const LmModelLevel& pChecked, bool pDrawn, std::vector<uint32_t>& pWords,
                   std::string& pError) const;
    // The drawn level's bricks as scalars, whole bricks at a time.
    bool readBricks(const LmModelBrickFile& pFile, VoxelType pType, const BrickChunk& pChunk,
                    std::string& pError) const;
    // Reads the drawn level's bricks into pShells.
    bool gatherShells(const LmModelBrickFile& pFile, VoxelType pType, LmShellBricks& pShells,
                      std::string& pError) const;
    // The bricks and then the shells pShells into one allocation.
    bool loadBricks(const LmModelBrickFile& pFile, VoxelType pType, const std::vector<unsigned char>& pShells,
                    std::string& pError);
    bool allocate(void** pPointer, uint64_t pBytes, const std::string& pWhat, std::string& pError);

    uint32_t* _nodes[cMaxModelLevels];
    uint8_t* _emptyDistances;
    void* _bricks;
    unsigned int _level;
    unsigned int _finestLevel;
    unsigned int _brickWidth;
    LmScalarType _scalarType;
    uint64_t _brickCount;
    uint64_t _shellCount;
    uint64_t _emptyDistanceBytes;
    uint64_t _deviceBytes;
};

} // namespace LmApp
