#pragma once
// Node and brick file store of one level of a sparse voxel model: random access by voxel, node and brick,
// with one current node (and its bricks, one per channel) held in memory.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmLevelFiles;
class LmProgressObserver;

class LUMARITH_EXPORT LmDataStructureIOHandler
{
public:
    typedef LmDataTypeHandler::VoxelDataType VoxelDataType;

    LmDataStructureIOHandler(const std::string& pBaseName, unsigned int pLevel, unsigned int pBrickWidth,
                             VoxelDataType pDataType, bool pNewFiles);
    LmDataStructureIOHandler(const std::string& pBaseName, unsigned int pLevel, unsigned int pBrickWidth,
                             const std::vector<VoxelDataType>& pDataTypes, bool pNewFiles);
    virtual ~LmDataStructureIOHandler();

    LmDataStructureIOHandler(const LmDataStructureIOHandler&) = delete;
    LmDataStructureIOHandler& operator=(const LmDataStructureIOHandler&) = delete;

    // Reports its progress to the observer set with setProgressObserver, or prints it on stdout.
    void computeBorders();
    // Null (the default) prints the console lines. The observer is not owned and must outlive its use.
    void setProgressObserver(LmProgressObserver* pObserver) { _progressObserver = pObserver; }
    // Writes the current node back, so that another store opened on the same files sees every write.
    void flush();

    void getBrick(unsigned int* const pNodePosition, void* pOut, unsigned int pChannel);
    void setBrick(unsigned int* const pNodePosition, void* pIn, unsigned int pChannel);
    unsigned int getBrickNumber() const;
    unsigned int getNode(unsigned int* const pNodePosition);
    void getNodePosition(float* const pPosition, unsigned int* const pOut);

    void getVoxel(unsigned int* const pVoxelPosition, void* pOut, unsigned int pChannel);
    void getVoxel(float* const pPosition, void* pOut, unsigned int pChannel);
    void getVoxelPosition(float* const pPosition, unsigned int* const pOut);
    void getVoxelPositionInBrick(float* const pPosition, unsigned int* const pOut);
    float getVoxelSize() const { return 1.0f / static_cast<float>(_voxelResolution); }

    static bool isEmpty(unsigned int pNode) { return pNode == _cEmptyNodeFlag; }

    void setVoxel(unsigned int* const pVoxelPosition, const void* pIn, unsigned int pChannel,
                  unsigned int pByteCount);
    void setVoxel(float* const pPosition, const void* pIn, unsigned int pChannel, unsigned int pByteCount);

    // False once a file of the level could not be opened, read or written; the failure has been reported
    // on stderr and no further file operation is attempted.
    bool isValid() const;

    unsigned int getLevel() const { return _level; }
    unsigned int getNodeResolution() const { return _nodeResolution; }
    unsigned int getVoxelResolution() const { return _voxelResolution; }
    unsigned int getBrickWidth() const { return _brickWidth; }
    unsigned int getBrickSize() const { return _brickSize; }
    const std::string& getNodeFileName() const;
    const std::vector<std::string>& getBrickFileNames() const;
    const std::vector<VoxelDataType>& getDataTypes() const { return _dataTypes; }

    // The level's files, for the library's whole-level passes, which read and write them in runs of nodes
    // and bricks; the current node is written back first.
    LmLevelFiles& editLevelFiles();

    static std::string getFileNameNode(const std::string& pBaseName, unsigned int pLevel,
                                       unsigned int pBrickWidth);
    static std::string getFileNameBrick(const std::string& pBaseName, unsigned int pLevel,
                                        unsigned int pBrickWidth, unsigned int pChannel,
                                        const std::string& pTypeName);

protected:
    static unsigned int getBrickOffset(unsigned int pNode) { return LmLevelFormat::getBrickIndex(pNode); }

    void openFiles(const std::string& pBaseName, bool pNewFiles);
    void loadNodeandBrick(unsigned int* const pNodePosition);
    void saveNodeandBrick();

    static constexpr unsigned int _cEmptyNodeFlag = LmLevelFormat::cEmptyNode;

    unsigned int _level;
    unsigned int _nodeResolution;
    unsigned int _voxelResolution;
    unsigned int _brickWidth;
    unsigned int _brickSize;
    // The node file and the brick file of each channel, their names and the brick counter.
    std::unique_ptr<LmLevelFiles> _files;
    std::vector<VoxelDataType> _dataTypes;
    bool _isLoaded;
    unsigned int _currentNodePosition[3];
    unsigned int _currentNode;
    std::vector<void*> _brickBuffers;

private:
    LmProgressObserver* _progressObserver;

    void initialize(const std::string& pBaseName, bool pNewFiles);
    uint64_t nodeNumber(const unsigned int* pNodePosition) const;
    unsigned int voxelIndexInBrick(const unsigned int* pVoxelPosition) const;
    void allocateBrick();
    void writeCurrentBricks();
    bool checkAccess(const unsigned int* pPosition, unsigned int pLimit, unsigned int pChannel);
};

} // namespace SlVoxelizer
