#include <Lumarith/SlVoxelizer/LmRawVolumeSource.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace SlVoxelizer
{

LmRawVolumeSource::LmRawVolumeSource(const std::string& pPath, FILE* pFile)
    : LmVolumeSource(pPath), _file(pFile)
{
}

LmRawVolumeSource::~LmRawVolumeSource()
{
    std::fclose(_file);
}

std::unique_ptr<LmRawVolumeSource> LmRawVolumeSource::open(const std::string& pPath,
                                                           const unsigned int* pSize,
                                                           LmDataTypeHandler::VoxelDataType pType)
{
    const uint64_t expected =
        static_cast<uint64_t>(pSize[0]) * pSize[1] * pSize[2] * LmDataTypeHandler::canalByteSize(pType);
    std::string problem;
    FILE* file = SlUtils::LmRegularFile::open(pPath, &problem);
    std::unique_ptr<LmRawVolumeSource> source(file != nullptr ? new LmRawVolumeSource(pPath, file) : nullptr);
    struct stat status;
    if (!source || fstat(fileno(file), &status) != 0)
    {
        std::cerr << "LmRAWFileReader : cannot read '" << pPath << "': " << problem << std::endl;
        return nullptr;
    }
    if (static_cast<uint64_t>(status.st_size) != expected)
    {
        std::cerr << "LmRAWFileReader : '" << pPath << "' holds " << status.st_size << " bytes, but "
                  << pSize[0] << " x " << pSize[1] << " x " << pSize[2] << " voxels of "
                  << LmDataTypeHandler::getTypeName(pType) << " need " << expected << " bytes" << std::endl;
        return nullptr;
    }
    source->setVolume(pSize[0], pSize[1], pSize[2], pType);
    return source;
}

bool LmRawVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    const size_t rowBytes =
        static_cast<size_t>(getSize()[0]) * LmDataTypeHandler::canalByteSize(getDataType());
    const uint64_t offset = (static_cast<uint64_t>(pZ) * getSize()[1] + pY) * rowBytes;
    const size_t bytes = pRows * rowBytes;
    for (size_t done = 0; done < bytes;)
    {
        const ssize_t got =
            pread(fileno(_file), pOut + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            std::cerr << "LmRAWFileReader : '" << getName() << "' is shorter than its size says" << std::endl;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

} // namespace SlVoxelizer
