#pragma once
// The one volume a NIfTI or NRRD source reads of the volumes its file stores back to back, all of one size
// and one stored type: the choice checked against the file, then the rows of that volume read through the
// stored voxels, in place or streamed.

#include <Lumarith/SlVoxelizer/Implementation/LmStoredVoxels.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace SlVoxelizer
{

class LmChosenVolume
{
public:
    // Volume pIndex (negative: none chosen, the first) of pVolumes volumes of pSize voxels stored as
    // pMapping's source type.
    LmChosenVolume(const unsigned int* pSize, const LmValueMapping& pMapping, uint64_t pVolumes,
                   long long pIndex);

    // Whether a chosen volume pIndex is one of the pVolumes of the file (none chosen is); the reason when
    // not.
    static bool checkChoice(uint64_t pVolumes, long long pIndex, std::string& pProblem);

    // Takes the open descriptor pFd of the data file, as LmStoredVoxels::open does, for the data of every
    // volume of the file; false, with the reason, when it is no regular file as well.
    bool open(int pFd, const std::string& pDataFile, const std::string& pHeaderFile, bool pCompressed,
              uint64_t pStreamOffset, uint64_t pDataOffset, std::string& pProblem);

    long long getVolumeCount() const { return static_cast<long long>(_volumes); }
    bool allowsConcurrentReads() const { return _voxels.allowsConcurrentReads(); }
    // pRows rows of slice pZ of the chosen volume from row pY on, in the model's type; false with the reason.
    bool readRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut, std::string& pProblem)
    {
        return _voxels.readRows(pZ, pY, pRows, pOut, pProblem);
    }

private:
    LmStoredVoxels _voxels;
    uint64_t _volumes;
    uint64_t _index;
    uint64_t _volumeBytes;
};

} // namespace SlVoxelizer
