/*
 * Packs a job into one block of bytes on rank 0 and unpacks it on the other ranks. send() and
 * receive() are two sides of the same broadcasts, first the length and then the bytes, so each
 * call of one must meet a call of the other. A length of 0 stands for no job.
 */
#include <Lumarith/SlVoxelizer/Implementation/LmMpiJob.h>

#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace SlVoxelizer
{

namespace
{
// The word is copied in the machine's own byte order and sent as characters, which MPI does not
// convert, so the ranks must share that order.
void appendWord(std::vector<char>& pBytes, uint32_t pValue)
{
    const char* bytes = reinterpret_cast<const char*>(&pValue);
    pBytes.insert(pBytes.end(), bytes, bytes + sizeof(pValue));
}

uint32_t takeWord(const std::vector<char>& pBytes, size_t& pAt)
{
    uint32_t value = 0;
    if (pAt + sizeof(value) <= pBytes.size())
    {
        std::memcpy(&value, pBytes.data() + pAt, sizeof(value));
    }
    // The position moves on even past the end, where the value is 0, so callers must clamp it
    // before using it as an offset.
    pAt += sizeof(value);
    return value;
}
} // namespace

void LmMpiJob::send(const LmMpiJob* pJob)
{
    std::vector<char> bytes;
    if (pJob != nullptr)
    {
        // receive() takes these six words in the same order. They fill 24 bytes, so a real job
        // never has length 0.
        for (uint32_t value : {pJob->size[0], pJob->size[1], pJob->size[2], static_cast<uint32_t>(pJob->type),
                               pJob->threads, static_cast<uint32_t>(pJob->input.size())})
        {
            appendWord(bytes, value);
        }
        bytes.insert(bytes.end(), pJob->input.begin(), pJob->input.end());
        bytes.insert(bytes.end(), pJob->base.begin(), pJob->base.end());
    }
    uint64_t length = bytes.size();
    MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (length != 0)
    {
        MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    }
}

bool LmMpiJob::receive(LmMpiJob& pJob)
{
    uint64_t length = 0;
    MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    if (length == 0)
    {
        return false;
    }
    std::vector<char> bytes(length);
    MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    size_t at = 0;
    for (unsigned int& value : pJob.size)
    {
        value = takeWord(bytes, at);
    }
    pJob.type = static_cast<LmDataTypeHandler::VoxelDataType>(takeWord(bytes, at));
    pJob.threads = takeWord(bytes, at);
    const size_t inputLength =
        std::min<size_t>(takeWord(bytes, at), bytes.size() - std::min(at, bytes.size()));
    pJob.input.assign(bytes.data() + std::min(at, bytes.size()), inputLength);
    at = std::min(at + inputLength, bytes.size());
    // The base name has no length of its own: it is the rest of the block. An input of 10
    // characters and a base of 5 make 39 bytes, and the base starts at 34.
    pJob.base.assign(bytes.data() + at, bytes.size() - at);
    return true;
}

} // namespace SlVoxelizer
