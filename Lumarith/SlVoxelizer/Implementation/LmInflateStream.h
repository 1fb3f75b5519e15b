#pragma once
// Random reads from gzip-compressed data in a file, through zlib's streaming inflate: forward reads stream
// on, and a read behind the current position restarts from the nearest of the last few checkpoints (copies of
// the inflate state taken where earlier reads began), so a reader that goes back over the same slices costs
// a bounded amount of decompression, not a restart from the beginning of the file.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmInflateStream
{
public:
    LmInflateStream();
    ~LmInflateStream();

    LmInflateStream(const LmInflateStream&) = delete;
    LmInflateStream& operator=(const LmInflateStream&) = delete;

    // The compressed data begins pOffset bytes into the open file pFd (not owned; read with pread).
    bool open(int pFd, uint64_t pOffset);

    // Copies pBytes decompressed bytes from position pPosition on to pOut. False at the end of the data or on
    // corrupt data, with the reason in getProblem().
    bool read(uint64_t pPosition, size_t pBytes, unsigned char* pOut);

    const std::string& getProblem() const { return _problem; }
    // Decompressed bytes produced so far: where the data ended when a read ran past its end.
    uint64_t getPosition() const { return _position; }

private:
    struct Checkpoint
    {
        z_stream state;
        uint64_t position;
        uint64_t input; // file offset of the first input byte the state has not consumed
    };

    bool restart();
    bool seek(uint64_t pPosition);
    void takeCheckpoint();
    // Produces pBytes bytes into pOut, or drops them when pOut is null.
    bool produce(unsigned char* pOut, size_t pBytes);
    bool fail(const std::string& pProblem);

    int _fd;
    uint64_t _start;
    z_stream _stream;
    bool _initialised;
    uint64_t _input;
    uint64_t _position;
    // Where the last read ended: a read that starts there streams on without a checkpoint.
    uint64_t _lastEnd;
    std::vector<unsigned char> _inputBuffer;
    std::vector<unsigned char> _scratch;
    std::deque<std::unique_ptr<Checkpoint>> _checkpoints;
    std::string _problem;
};

} // namespace SlVoxelizer
