#pragma once
// How the values of a volume file become the model's voxels: which model type each stored type maps to, the
// file's scale (value × slope + intercept), a chosen linear range into a smaller type, and byte order.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstddef>
#include <string>

namespace SlVoxelizer
{

struct LmVolumeOptions;

class LUMARITH_EXPORT LmValueMapping
{
public:
    // The voxel types of the files read: scalars, 8-bit colours, 3-component vectors.
    enum SourceType
    {
        eUInt8,
        eInt8,
        eUInt16,
        eInt16,
        eUInt32,
        eInt32,
        eFloat32,
        eFloat64,
        eRGB8,
        eRGBA8,
        eVec3Float32,
        eVec3Float64,
        eVec3Int32,
        eNbSourceTypes
    };

    // "uint8", "int16", "float64", "RGB 8-bit", "vec3 float32"...
    static const char* getSourceTypeName(SourceType pType);
    // Bytes of one voxel in the file, and of one of its components (the unit of byte order).
    static unsigned int getSourceByteSize(SourceType pType);
    static unsigned int getComponentByteSize(SourceType pType);
    // The model type by default: uint8 uchar, uint16 ushort, float32 float, RGB and RGBA uchar4, vectors
    // float4 (x, y, z, 0), every other scalar float; a scaled scalar always float.
    static LmDataTypeHandler::VoxelDataType getDefaultType(SourceType pType, bool pScaled);
    // A slope that scales: finite, not 0, and not 1 with intercept 0.
    static bool isScale(double pSlope, double pIntercept);

    // uint8 to uchar, unchanged.
    LmValueMapping();

    // Values of pType, stored in the other byte order when pSwapBytes, scaled when isScale(slope,
    // intercept), into the type and range of pOptions. False, with the reason in pProblem, when the options
    // ask for what the values cannot become.
    bool configure(SourceType pType, bool pSwapBytes, double pSlope, double pIntercept,
                   const LmVolumeOptions& pOptions, std::string& pProblem);

    SourceType getSourceType() const { return _source; }
    LmDataTypeHandler::VoxelDataType getTargetType() const { return _target; }
    bool isScaled() const { return _scaled; }
    // The file's bytes are the model's: rows are read straight into the model's buffer.
    bool isIdentity() const;

    // Converts pCount voxels laid out as in the file at pIn into the model's type at pOut; pIn is swapped
    // into the machine's byte order in place first when the file's order is the other one.
    void convert(unsigned char* pIn, size_t pCount, unsigned char* pOut) const;

private:
    template <typename T>
    void convertScalar(const unsigned char* pIn, size_t pCount, unsigned char* pOut) const;
    template <typename T>
    void convertVector(const unsigned char* pIn, size_t pCount, unsigned char* pOut) const;

    SourceType _source;
    LmDataTypeHandler::VoxelDataType _target;
    bool _swapBytes;
    bool _scaled;
    double _slope;
    double _intercept;
    bool _ranged;
    double _rangeMin;
    double _rangeScale; // 1 / (max - min)
};

} // namespace SlVoxelizer
