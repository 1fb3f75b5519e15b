#pragma once
// The volume of a headerless raw file: X × Y × Z little-endian voxels of one model channel type, x fastest,
// read in place.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <cstdio>
#include <memory>
#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmRawVolumeSource : public LmVolumeSource
{
public:
    ~LmRawVolumeSource() override;

    // The file of exactly X × Y × Z voxels of pType; null, with a message on stderr, when it cannot be read
    // or holds another number of bytes.
    static std::unique_ptr<LmRawVolumeSource> open(const std::string& pPath, const unsigned int* pSize,
                                                   LmDataTypeHandler::VoxelDataType pType);

    // The file is read in place, with positioned reads.
    bool allowsConcurrentReads() const override { return true; }

protected:
    bool readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut) override;

private:
    LmRawVolumeSource(const std::string& pPath, FILE* pFile);

    FILE* _file;
};

} // namespace SlVoxelizer
