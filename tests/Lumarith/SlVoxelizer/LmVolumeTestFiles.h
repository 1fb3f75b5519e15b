#pragma once
// Volume files for the reader tests, written with each format's own library (niftilib, teem, libtiff) from a
// volume of stored values held in memory.

#include <cstddef>
#include <cstdint>
#include <string>

namespace LmTest
{

// Stored values of one type, x fastest, volumes one after another, components of a voxel together, in the
// machine's byte order.
struct LmStoredVolume
{
    unsigned int size[3] = {0, 0, 0};
    unsigned int volumes = 1;
    unsigned int components = 1;
    unsigned int componentBytes = 1;
    std::string bytes;

    size_t voxelBytes() const { return size_t(components) * componentBytes; }
    size_t volumeBytes() const { return size_t(size[0]) * size[1] * size[2] * voxelBytes(); }
    const unsigned char* voxel(unsigned int pVolume, size_t pIndex) const
    {
        return reinterpret_cast<const unsigned char*>(bytes.data()) + pVolume * volumeBytes() +
               pIndex * voxelBytes();
    }
};

// Random components of pComponentBytes bytes (integers, or floats when pFloat, between -pSpan and pSpan for
// signed kinds), a third of them 0 and the upper half of z all 0, so that some nodes stay empty.
LmStoredVolume makeStoredVolume(unsigned int pX, unsigned int pY, unsigned int pZ, unsigned int pVolumes,
                                unsigned int pComponents, unsigned int pComponentBytes, bool pFloat,
                                bool pSigned, unsigned int pSeed);

enum NiftiLayout
{
    eNifti1,          // .nii or .nii.gz written by niftilib
    eNifti1BigEndian, // niftilib's header and values, byte-swapped by niftilib
    eNifti2           // niftilib's NIfTI-2 header, then the values
};

// pDatatype is a NIfTI DT_ code; the 4th dimension holds the volumes.
bool writeNifti(const std::string& pPath, const LmStoredVolume& pVolume, int pDatatype, NiftiLayout pLayout,
                double pSlope = 0.0, double pIntercept = 0.0);
// A header only, of the given dimensions (which no data need follow): for refusals.
bool writeNiftiHeader(const std::string& pPath, const int64_t* pDims, int pDatatype, int pVersion);

// pType is a teem nrrdType; components become a first axis of kind pComponentKind (a nrrdKind). A
// detached header is written when the path ends .nhdr.
bool writeNrrd(const std::string& pPath, const LmStoredVolume& pVolume, int pType, bool pGzip,
               bool pBigEndian, int pComponentKind = 0, const double* pSpacing = nullptr);

// One page per slice; pSampleFormat is a SAMPLEFORMAT_ value. Big-endian files, tiles and compression as
// asked. pShortPage makes that page one row shorter.
bool writeTiffStack(const std::string& pPath, const LmStoredVolume& pVolume, int pSampleFormat,
                    bool pBigEndian, bool pTiled, int pCompression, int pShortPage = -1);

} // namespace LmTest
