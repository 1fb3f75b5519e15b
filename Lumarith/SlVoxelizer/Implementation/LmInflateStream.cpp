#include <Lumarith/SlVoxelizer/Implementation/LmInflateStream.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace SlVoxelizer
{

namespace
{
const size_t cInputBytes = size_t(1) << 18;
const size_t cScratchBytes = size_t(1) << 18;
// Enough for the reads of one band of slices and its neighbour.
const size_t cMaxCheckpoints = 24;
// gzip or zlib data, told apart by its header.
const int cWindowBits = 15 + 32;
} // namespace

LmInflateStream::LmInflateStream()
    : _fd(-1), _start(0), _stream(), _initialised(false), _input(0), _position(0), _lastEnd(0)
{
}

LmInflateStream::~LmInflateStream()
{
    if (_initialised)
    {
        inflateEnd(&_stream);
    }
    for (const std::unique_ptr<Checkpoint>& checkpoint : _checkpoints)
    {
        inflateEnd(&checkpoint->state);
    }
}

bool LmInflateStream::fail(const std::string& pProblem)
{
    _problem = pProblem;
    return false;
}

bool LmInflateStream::open(int pFd, uint64_t pOffset)
{
    _fd = pFd;
    _start = pOffset;
    _inputBuffer.resize(cInputBytes);
    _scratch.resize(cScratchBytes);
    return restart();
}

bool LmInflateStream::restart()
{
    if (_initialised)
    {
        inflateEnd(&_stream);
        _initialised = false;
    }
    std::memset(&_stream, 0, sizeof _stream);
    if (inflateInit2(&_stream, cWindowBits) != Z_OK)
    {
        return fail("no memory to decompress");
    }
    _initialised = true;
    _input = _start;
    _position = 0;
    _lastEnd = 0;
    return true;
}

void LmInflateStream::takeCheckpoint()
{
    std::unique_ptr<Checkpoint> checkpoint(new Checkpoint());
    if (inflateCopy(&checkpoint->state, &_stream) != Z_OK)
    {
        return; // no room for it: a later read back restarts from further back
    }
    checkpoint->position = _position;
    checkpoint->input = _input - _stream.avail_in;
    if (_checkpoints.size() == cMaxCheckpoints)
    {
        inflateEnd(&_checkpoints.front()->state);
        _checkpoints.pop_front();
    }
    _checkpoints.push_back(std::move(checkpoint));
}

bool LmInflateStream::seek(uint64_t pPosition)
{
    if (pPosition < _position)
    {
        Checkpoint* best = nullptr;
        for (const std::unique_ptr<Checkpoint>& checkpoint : _checkpoints)
        {
            if (checkpoint->position <= pPosition &&
                (best == nullptr || checkpoint->position > best->position))
            {
                best = checkpoint.get();
            }
        }
        if (best == nullptr)
        {
            if (!restart())
            {
                return false;
            }
        }
        else
        {
            inflateEnd(&_stream);
            _initialised = false;
            if (inflateCopy(&_stream, &best->state) != Z_OK)
            {
                return fail("no memory to decompress");
            }
            _initialised = true;
            _stream.next_in = nullptr;
            _stream.avail_in = 0;
            _input = best->input;
            _position = best->position;
        }
    }
    while (_position < pPosition)
    {
        const size_t skip = static_cast<size_t>(std::min<uint64_t>(pPosition - _position, _scratch.size()));
        if (!produce(nullptr, skip))
        {
            return false;
        }
    }
    return true;
}

bool LmInflateStream::read(uint64_t pPosition, size_t pBytes, unsigned char* pOut)
{
    if (!_initialised)
    {
        return fail("the compressed data is not open");
    }
    if (!seek(pPosition))
    {
        return false;
    }
    if (pPosition != _lastEnd)
    {
        takeCheckpoint();
    }
    if (!produce(pOut, pBytes))
    {
        return false;
    }
    _lastEnd = _position;
    return true;
}

bool LmInflateStream::produce(unsigned char* pOut, size_t pBytes)
{
    size_t done = 0;
    while (done < pBytes)
    {
        if (_stream.avail_in == 0)
        {
            ssize_t got;
            do
            {
                got = pread(_fd, _inputBuffer.data(), _inputBuffer.size(), static_cast<off_t>(_input));
            } while (got < 0 && errno == EINTR);
            if (got < 0)
            {
                return fail(std::strerror(errno));
            }
            if (got == 0)
            {
                return fail("the compressed data ends early");
            }
            _input += static_cast<uint64_t>(got);
            _stream.next_in = _inputBuffer.data();
            _stream.avail_in = static_cast<uInt>(got);
        }
        const size_t want = std::min<size_t>(pBytes - done, pOut != nullptr ? UINT_MAX : _scratch.size());
        _stream.next_out = pOut != nullptr ? pOut + done : _scratch.data();
        _stream.avail_out = static_cast<uInt>(want);
        const int result = inflate(&_stream, Z_NO_FLUSH);
        const size_t produced = want - _stream.avail_out;
        done += produced;
        _position += produced;
        if (result == Z_STREAM_END)
        {
            // Another gzip member may follow, as in concatenated files; anything else ends the data.
            unsigned char magic[2] = {0, 0};
            if (_stream.avail_in >= 2)
            {
                std::memcpy(magic, _stream.next_in, 2);
            }
            else
            {
                const uint64_t next = _input - _stream.avail_in;
                if (pread(_fd, magic, 2, static_cast<off_t>(next)) != 2)
                {
                    magic[0] = 0;
                }
            }
            if (magic[0] != 0x1f || magic[1] != 0x8b || inflateReset(&_stream) != Z_OK)
            {
                return done == pBytes ? true : fail("the compressed data ends early");
            }
        }
        else if (result != Z_OK && !(result == Z_BUF_ERROR && _stream.avail_in == 0))
        {
            return fail(std::string("the compressed data is corrupt (") +
                        (_stream.msg != nullptr ? _stream.msg : zError(result)) + ")");
        }
    }
    return true;
}

} // namespace SlVoxelizer
