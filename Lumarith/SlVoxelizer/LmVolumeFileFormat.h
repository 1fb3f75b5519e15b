#pragma once
// The volume file formats the voxelizer reads, told from a file's first bytes (its magic number or header),
// and from its name where the bytes are ambiguous.

#include <Lumarith/LumarithExport.h>

#include <string>

namespace SlVoxelizer
{

class LUMARITH_EXPORT LmVolumeFileFormat
{
public:
    enum Format
    {
        eRaw,
        eNifti,
        eNrrd,
        eTiff,
        eOpenVdb,
        eNbFormats
    };

    // "raw", "NIfTI", "NRRD", "TIFF", "OpenVDB".
    static const char* getName(Format pFormat);

    // The format whose magic bytes or header begin the file (decompressed first when it is gzip data: a
    // .nii.gz); raw when they are none of the others', or the file cannot be read.
    static Format detect(const std::string& pPath);
    // The same for the file's first bytes (all of a NIfTI header: 348 bytes, 540 for NIfTI-2).
    static Format detectBytes(const std::string& pBytes);
    // The format a file name ends for: .nii, .nii.gz, .hdr, .nrrd, .nhdr, .tif, .tiff, .vdb; raw otherwise.
    static Format fromExtension(const std::string& pPath);
};

} // namespace SlVoxelizer
