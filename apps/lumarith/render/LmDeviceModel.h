#pragma once
// One level of a checked model in device memory, ready for the ray caster: the node words of that level
// and of every coarser one (to skip empty space), and the level's bricks of one channel as one scalar per
// voxel.

#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmRayCaster.h>

#include <cstdint>
#include <string>

namespace LmApp
{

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
    uint64_t brickCount() const { return _brickCount; }
    // Bytes of device memory held.
    uint64_t deviceBytes() const { return _deviceBytes; }

private:
    void release();
    // pDrawn: the level whose bricks are loaded, whose node words are checked against them.
    bool loadNodes(const LmModelLevel& pChecked, bool pDrawn, std::string& pError);
    bool loadBricks(const LmModelBrickFile& pFile, std::string& pError);
    bool allocate(void** pPointer, uint64_t pBytes, const std::string& pWhat, std::string& pError);

    uint32_t* _nodes[cMaxModelLevels];
    void* _bricks;
    unsigned int _level;
    unsigned int _finestLevel;
    unsigned int _brickWidth;
    LmScalarType _scalarType;
    uint64_t _brickCount;
    uint64_t _deviceBytes;
};

} // namespace LmApp
