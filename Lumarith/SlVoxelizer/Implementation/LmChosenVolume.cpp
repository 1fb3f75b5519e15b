#include <Lumarith/SlVoxelizer/Implementation/LmChosenVolume.h>

#include <Lumarith/SlVoxelizer/LmValueMapping.h>

#include <sys/stat.h>
#include <unistd.h>

namespace SlVoxelizer
{

LmChosenVolume::LmChosenVolume(const unsigned int* pSize, const LmValueMapping& pMapping, uint64_t pVolumes,
                               long long pIndex)
    : _voxels(pSize, pMapping), _volumes(pVolumes), _index(pIndex > 0 ? static_cast<uint64_t>(pIndex) : 0),
      _volumeBytes(uint64_t(pSize[0]) * pSize[1] * pSize[2] *
                   LmValueMapping::getSourceByteSize(pMapping.getSourceType()))
{
}

bool LmChosenVolume::checkChoice(uint64_t pVolumes, long long pIndex, std::string& pProblem)
{
    if (pIndex < 0 || static_cast<uint64_t>(pIndex) < pVolumes)
    {
        return true;
    }
    pProblem =
        "volume " + std::to_string(pIndex) + " does not exist: the file holds " +
        (pVolumes == 1 ? std::string("one volume (0)")
                       : std::to_string(pVolumes) + " volumes (0 to " + std::to_string(pVolumes - 1) + ")");
    return false;
}

bool LmChosenVolume::open(int pFd, const std::string& pDataFile, const std::string& pHeaderFile,
                          bool pCompressed, uint64_t pStreamOffset, uint64_t pDataOffset,
                          std::string& pProblem)
{
    // A header may name a directory or a device as its data file: refused here, before any read fails.
    struct stat status;
    if (fstat(pFd, &status) == 0 && !S_ISREG(status.st_mode))
    {
        ::close(pFd);
        pProblem =
            (pDataFile == pHeaderFile ? std::string("the file") : "its data file '" + pDataFile + "'") +
            " is not a regular file";
        return false;
    }
    return _voxels.open(pFd, pDataFile, pHeaderFile, pCompressed, pStreamOffset, pDataOffset,
                        _volumeBytes * _volumes, _volumeBytes * _index, pProblem);
}

} // namespace SlVoxelizer
