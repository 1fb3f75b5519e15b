#pragma once
// Base of readers that turn a raw volume into a multi-level model on disk: write the finest level,
// fill its borders, build the coarser levels.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmConversionRoute;
class LmDataStructureIOHandler;
class LmProgressObserver;

class LUMARITH_EXPORT LmIRAWFileReader
{
public:
    // Stored for subclasses; the base does not interpret it.
    enum Mode
    {
        eDefaultMode
    };

    LmIRAWFileReader();
    virtual ~LmIRAWFileReader();

    virtual bool read();

    const std::string& getFilename() const { return _filename; }
    void setFilename(const std::string& pName) { _filename = pName; }
    unsigned int getDataResolution() const { return _dataResolution; }
    void setDataResolution(unsigned int pResolution) { _dataResolution = pResolution; }
    Mode getMode() const { return _mode; }
    void setMode(Mode pMode) { _mode = pMode; }
    LmDataTypeHandler::VoxelDataType getDataType() const { return _dataType; }
    void setDataType(LmDataTypeHandler::VoxelDataType pType) { _dataType = pType; }

    // Receives the progress of read(); null (the default) prints the console lines. Not owned.
    void setProgressObserver(LmProgressObserver* pObserver) { _progressObserver = pObserver; }

    // Threads of read(), at most: 1 converts on the calling thread alone; 0 (the default) on every core the
    // process may run on. Each pass takes a thread for every 16 MiB of input or bricks it reads. The model's
    // files, the console lines and the progress calls are the same for any count.
    // Each thread holds at most the passes' memory budget (48 MiB) of input and bricks, twice that while the
    // raw reader builds the level below the finest with it; the calling thread holds the budget more.
    void setThreadCount(unsigned int pThreads) { _threadCount = pThreads; }
    unsigned int getThreadCount() const { return _threadCount; }

    // Index of the finest level for a resolution: floor(log2(resolution / 8)); meaningless below 8.
    static unsigned int getFinestLevel(unsigned int pDataResolution);

protected:
    virtual bool readData() = 0;
    virtual bool generateMipmapPyramid();
    // The route of a conversion (how each step holds its levels), which read() plans from the settings
    // before step 1: by default that of a readData that writes the finest level through the store.
    virtual LmConversionRoute planConversionRoute() const;
    // The route read() planned; one is planned now when there is none.
    const LmConversionRoute& getConversionRoute();
    // The observer set, or the one that prints the console lines.
    LmProgressObserver& getProgress() const;

    std::string _filename;
    unsigned int _dataResolution;
    Mode _mode;
    LmDataTypeHandler::VoxelDataType _dataType;
    LmDataStructureIOHandler* _dataStructureIOHandler;

private:
    LmProgressObserver* _progressObserver;
    unsigned int _threadCount;
    // Shared by copies of the reader; read() plans a new one.
    std::shared_ptr<const LmConversionRoute> _route;
};

} // namespace SlVoxelizer
