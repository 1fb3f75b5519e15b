#pragma once
// The files of one level of a model (its node file and one brick file per channel), opened for reading and
// writing, with the level's brick counter and one failure rule: the first failure is reported on stderr and
// every file operation after it is refused. The node and brick file store and its whole-level passes share
// it. One thread writes and counts; while it does, others may read at positions (readNodesAt, readBricksAt)
// and report failures.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmLevelFiles
{
public:
    typedef LmDataTypeHandler::VoxelDataType VoxelDataType;

    LmLevelFiles();
    ~LmLevelFiles();

    LmLevelFiles(const LmLevelFiles&) = delete;
    LmLevelFiles& operator=(const LmLevelFiles&) = delete;

    // What keeps a level of this geometry and these types from being stored, or an empty text.
    static std::string checkGeometry(unsigned int pLevel, unsigned int pBrickWidth,
                                     const std::vector<VoxelDataType>& pDataTypes);

    // Opens the level's files, or creates them when pNewFiles is true or they cannot be opened; a node file
    // that is created holds N³ empty words. False (reported) when the level's geometry or types cannot be
    // stored, a file cannot be created, or an existing brick file is shorter than its node file implies.
    bool open(const std::string& pBaseName, unsigned int pLevel, unsigned int pBrickWidth,
              const std::vector<VoxelDataType>& pDataTypes, bool pNewFiles);

    // The geometry of a level without files, for slabs built in memory and written by other means: it holds
    // no file to read or write, and keeps its failure (no memory for a slab) instead of reporting it.
    bool describe(unsigned int pLevel, unsigned int pBrickWidth,
                  const std::vector<VoxelDataType>& pDataTypes);

    // Reports pMessage unless a failure was reported before, and refuses every later file operation.
    void fail(const std::string& pMessage);
    // The first failure, reported or kept; empty while there is none.
    std::string getFailure() const;
    bool isValid() const { return _isValid.load(std::memory_order_acquire); }

    // pCount node words from node number pFirst (x fastest, then y, then z).
    bool readNodes(uint64_t pFirst, uint32_t* pWords, size_t pCount);
    bool writeNodes(uint64_t pFirst, const uint32_t* pWords, size_t pCount);
    // pCount consecutive bricks of channel pChannel from brick index pFirst; each write is flushed.
    bool readBricks(size_t pChannel, uint64_t pFirst, void* pData, size_t pCount);
    bool writeBricks(size_t pChannel, uint64_t pFirst, const void* pData, size_t pCount);
    // The same reads at positions, leaving the streams alone: safe from several threads at once, and beside
    // the thread that writes through the streams, which flush every write.
    bool readNodesAt(uint64_t pFirst, uint32_t* pWords, size_t pCount);
    bool readBricksAt(size_t pChannel, uint64_t pFirst, void* pData, size_t pCount);
    // Writes at positions, from several threads at once when they write different nodes and bricks; they
    // leave the filled borders marked, which is for the caller to clear.
    bool writeNodesAt(uint64_t pFirst, const uint32_t* pWords, size_t pCount);
    bool writeBricksAt(size_t pChannel, uint64_t pFirst, const void* pData, size_t pCount);

    // Whether the borders of channel pChannel's bricks are known to hold their neighbours' interiors already,
    // so that a border pass has nothing to change. A writer that fills them itself says so after its last
    // write; every later write of that channel's bricks, or of node words, clears it.
    void markBordersFilled(size_t pChannel) { _bordersFilled[pChannel] = _isValid; }
    bool areBordersFilled(size_t pChannel) const { return _bordersFilled[pChannel]; }

    // Hands out the next brick index; false (reported) once the level holds the largest number of bricks.
    bool takeBrickIndex(uint32_t& pIndex);
    // Hands out the next pCount indices from pFirst on, as many calls of takeBrickIndex would.
    bool takeBrickIndices(uint32_t pCount, uint32_t& pFirst);
    uint32_t getBrickNumber() const { return _brickNumber; }

    unsigned int getLevel() const { return _level; }
    unsigned int getNodeResolution() const { return _nodeResolution; }
    unsigned int getBrickWidth() const { return _brickWidth; }
    // Voxels of one stored brick, border included.
    unsigned int getBrickSize() const { return _brickSize; }
    size_t getChannelCount() const { return _brickBytes.size(); }
    // Bytes of one brick of a channel.
    size_t getBrickBytes(size_t pChannel) const { return _brickBytes[pChannel]; }
    const std::string& getNodeFileName() const { return _nodeFileName; }
    const std::vector<std::string>& getBrickFileNames() const { return _brickFileNames; }

private:
    void close();
    void setGeometry(unsigned int pLevel, unsigned int pBrickWidth);
    FILE* openFile(const std::string& pName, bool pNewFiles);
    bool countBricks();
    bool createNodeFile();
    void checkBrickFile(size_t pChannel);
    bool seek(FILE* pFile, uint64_t pOffset, const std::string& pName);
    bool readBytes(FILE* pFile, void* pData, size_t pSize, const std::string& pName);
    bool writeBytes(FILE* pFile, const void* pData, size_t pSize, const std::string& pName);
    bool readBytesAt(FILE* pFile, uint64_t pOffset, void* pData, size_t pSize, const std::string& pName);
    bool writeBytesAt(FILE* pFile, uint64_t pOffset, const void* pData, size_t pSize,
                      const std::string& pName);

    unsigned int _level;
    unsigned int _nodeResolution;
    uint64_t _nodeCount;
    unsigned int _brickWidth;
    unsigned int _brickSize;
    FILE* _nodeFile;
    std::vector<FILE*> _brickFiles;
    std::string _nodeFileName;
    std::vector<std::string> _brickFileNames;
    std::vector<size_t> _brickBytes;
    std::vector<bool> _bordersFilled;
    uint32_t _brickNumber;
    std::atomic<bool> _isValid;
    // Whether failures are kept rather than reported (describe).
    bool _keepsFailure;
    std::string _failureMessage;
    mutable std::mutex _failure;
};

} // namespace SlVoxelizer
