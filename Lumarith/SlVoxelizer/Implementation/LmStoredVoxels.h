#pragma once
// The voxels of a volume as a file stores them, dense, x fastest: uncompressed at a byte offset of the file,
// read in place, or inside gzip-compressed data, streamed. Rows of slices are read and converted into the
// model's type by a value mapping, a bounded piece at a time.

#include <Lumarith/SlVoxelizer/LmValueMapping.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmInflateStream;

class LmStoredVoxels
{
public:
    // Volumes of pSize voxels stored as pMapping's source type.
    LmStoredVoxels(const unsigned int* pSize, const LmValueMapping& pMapping);
    ~LmStoredVoxels();

    LmStoredVoxels(const LmStoredVoxels&) = delete;
    LmStoredVoxels& operator=(const LmStoredVoxels&) = delete;

    // Takes the open descriptor pFd of the data file pDataFile (closed by the destructor), pHeaderFile when
    // the header lies in the same file. The stored data (pDataBytes bytes, every volume of the file) begins
    // pDataOffset bytes into the file, or into the decompressed data when pCompressed (the compressed data
    // then begins at byte pStreamOffset), and the volume read begins pVolumeOffset bytes into it. False, with
    // the reason, when uncompressed data is shorter than that.
    bool open(int pFd, const std::string& pDataFile, const std::string& pHeaderFile, bool pCompressed,
              uint64_t pStreamOffset, uint64_t pDataOffset, uint64_t pDataBytes, uint64_t pVolumeOffset,
              std::string& pProblem);

    // pRows rows of slice pZ from row pY on, in the model's type; false with the reason.
    bool readRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut, std::string& pProblem);
    // Uncompressed data is read with positioned reads, on any number of threads at once.
    bool allowsConcurrentReads() const { return !_compressed; }

    // The first bytes of a file, decompressed when it is gzip data; fewer at its end.
    static std::string peek(const std::string& pPath, size_t pBytes);
    // The file starts with the gzip magic bytes.
    static bool isGzip(int pFd);

private:
    bool readStored(uint64_t pOffset, size_t pBytes, unsigned char* pOut, std::string& pProblem);

    unsigned int _size[3];
    LmValueMapping _mapping;
    int _fd;
    // The file the reasons name: "the file", or "its data file 'name'".
    std::string _subject;
    bool _compressed;
    uint64_t _dataOffset;
    uint64_t _dataBytes;
    uint64_t _volumeOffset;
    std::unique_ptr<LmInflateStream> _inflate;
};

} // namespace SlVoxelizer
