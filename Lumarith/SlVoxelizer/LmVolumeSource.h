#pragma once
// A dense volume of X × Y × Z voxels of one model channel type, read row by row: the raw file of the RAW
// reader, or a file of another format read through its own library. The reader asks for runs of voxel rows
// of one slice as it writes the bricks, so a source never holds more than the rows it is asked for.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>
#include <Lumarith/SlVoxelizer/LmValueRange.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmVolumeSource
{
public:
    virtual ~LmVolumeSource();

    LmVolumeSource(const LmVolumeSource&) = delete;
    LmVolumeSource& operator=(const LmVolumeSource&) = delete;

    // Voxels per axis: x, y, z.
    const unsigned int* getSize() const { return _size; }
    // The model's channel type, the type of the voxels readRows writes.
    LmDataTypeHandler::VoxelDataType getDataType() const { return _dataType; }
    // Physical size of a voxel along x, y and z, in the file's unit; 1 where the file says nothing.
    const double* getVoxelSpacing() const { return _spacing; }
    // The file, as messages name it.
    const std::string& getName() const { return _name; }

    // Writes pRows voxel rows of slice pZ, from row pY on (x fastest, X voxels a row, the rows back to back),
    // in the model's type, to pOut. False, with a message on stderr, when they cannot be read. Calls come in
    // any order; from several threads at once only when allowsConcurrentReads().
    bool readRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut);
    // Whether readRows may run on several threads at once: true for data read in place; a stream read in
    // order (compressed data, a library's file handle) is read from one thread.
    virtual bool allowsConcurrentReads() const { return false; }

    // The range of the values readRows wrote so far.
    const LmValueRange& getValueRange() const { return _valueRange; }

    // How the file stores its voxels ("int16", "scaled uint8", "RGB 8-bit"...); empty for the raw file.
    const std::string& getStoredType() const { return _storedType; }

    // Why the last readRows failed. The reason is printed on stderr, or, once a place is given here, written
    // there instead.
    const std::string& getProblem() const { return _problem; }
    void reportProblemsTo(std::string* pProblem) { _problemReport = pProblem; }

    // Voxels per axis a model can hold: a level of 1024 nodes of 8 voxels.
    static const unsigned int cMaxExtent;
    // Whether a volume of pX × pY × pZ voxels fits in a model; the reason when not.
    static bool checkExtent(uint64_t pX, uint64_t pY, uint64_t pZ, std::string& pProblem);

protected:
    explicit LmVolumeSource(const std::string& pName);

    void setVolume(unsigned int pX, unsigned int pY, unsigned int pZ, LmDataTypeHandler::VoxelDataType pType);
    void setVoxelSpacing(double pX, double pY, double pZ);
    void setStoredType(const std::string& pType) { _storedType = pType; }
    // Keeps the reason a read failed, prints it, and returns false.
    bool fail(const std::string& pProblem);

    // readRows without the range; the rows asked for lie inside the volume.
    virtual bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) = 0;

private:
    std::string _name;
    unsigned int _size[3];
    LmDataTypeHandler::VoxelDataType _dataType;
    double _spacing[3];
    LmValueRange _valueRange;
    std::mutex _valueRangeLock;
    std::string _storedType;
    std::string _problem;
    std::string* _problemReport;
};

} // namespace SlVoxelizer
