#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabExchange.h>

#include <Lumarith/SlVoxelizer/Implementation/LmMpiSlabRanges.h>
#include <Lumarith/SlVoxelizer/LmLevelFormat.h>

#include <mpi.h>

#include <algorithm>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
// MPI counts are ints: a slab goes in pieces of at most this many bytes.
const size_t cPieceBytes = size_t(1) << 30;

int thisRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// A slab as bytes: its z, its brick count, the slot (+1, 0 for none) of every node, then its bricks.
std::vector<char> pack(const LmBrickSlab& pSlab, size_t pBrickBytes)
{
    const unsigned int resolution = pSlab.getResolution();
    const size_t nodes = static_cast<size_t>(resolution) * resolution;
    const uint64_t head[2] = {pSlab.getZ(), pSlab.getBrickCount()};
    std::vector<char> bytes(sizeof(head) + nodes * sizeof(uint32_t) + pSlab.getBrickCount() * pBrickBytes);
    std::memcpy(bytes.data(), head, sizeof(head));
    uint32_t* slots = reinterpret_cast<uint32_t*>(bytes.data() + sizeof(head));
    for (unsigned int y = 0; y < resolution; ++y)
    {
        for (unsigned int x = 0; x < resolution; ++x)
        {
            slots[static_cast<size_t>(y) * resolution + x] = static_cast<uint32_t>(pSlab.getSlot(x, y) + 1);
        }
    }
    if (pSlab.getBrickCount() != 0)
    {
        std::memcpy(bytes.data() + sizeof(head) + nodes * sizeof(uint32_t), pSlab.getBrick(0, 0),
                    pSlab.getBrickCount() * pBrickBytes);
    }
    return bytes;
}

// The slab of pack's bytes, its bricks in the slots they had.
bool unpack(const std::vector<char>& pBytes, LmBrickSlab& pSlab, size_t pBrickBytes)
{
    uint64_t head[2];
    std::memcpy(head, pBytes.data(), sizeof(head));
    const unsigned int resolution = pSlab.getResolution();
    const size_t nodes = static_cast<size_t>(resolution) * resolution;
    const uint32_t* slots = reinterpret_cast<const uint32_t*>(pBytes.data() + sizeof(head));
    const unsigned char* bricks =
        reinterpret_cast<const unsigned char*>(pBytes.data() + sizeof(head) + nodes * sizeof(uint32_t));
    std::vector<size_t> nodeOfSlot(head[1]);
    for (size_t node = 0; node < nodes; ++node)
    {
        if (slots[node] != 0)
        {
            nodeOfSlot[slots[node] - 1] = node;
        }
    }
    pSlab.clear(static_cast<unsigned int>(head[0]));
    if (!pSlab.reserve(nodeOfSlot.size()))
    {
        return false;
    }
    for (size_t slot = 0; slot < nodeOfSlot.size(); ++slot)
    {
        const int made = pSlab.addBrick(static_cast<unsigned int>(nodeOfSlot[slot] % resolution),
                                        static_cast<unsigned int>(nodeOfSlot[slot] / resolution),
                                        static_cast<uint32_t>(slot), false);
        if (made < 0)
        {
            return false;
        }
        std::memcpy(pSlab.getBrick(made, 0), bricks + slot * pBrickBytes, pBrickBytes);
    }
    return true;
}
} // namespace

std::vector<LmMpiSlabExchange::Transfer> LmMpiSlabExchange::neighbours(const LmMpiSlabRanges& pRanges)
{
    std::vector<Transfer> transfers;
    for (int rank = 0; rank < pRanges.getActiveRanks(); ++rank)
    {
        const unsigned int begin = pRanges.getBegin(rank);
        const unsigned int end = pRanges.getEnd(rank);
        if (begin > 0)
        {
            transfers.push_back({begin, rank, pRanges.getOwner(begin - 1)});
        }
        if (end < pRanges.getSlabCount())
        {
            transfers.push_back({end - 1, rank, pRanges.getOwner(end)});
        }
    }
    return transfers;
}

std::vector<LmMpiSlabExchange::Transfer> LmMpiSlabExchange::gathering(const LmMpiSlabRanges& pFiner,
                                                                      const LmMpiSlabRanges& pCoarser)
{
    std::vector<Transfer> transfers;
    for (unsigned int slab = 0; slab < pFiner.getSlabCount(); ++slab)
    {
        const int from = pFiner.getOwner(slab);
        const int to = pCoarser.getOwner(slab / 2);
        if (from != to)
        {
            transfers.push_back({slab, from, to});
        }
    }
    return transfers;
}

void LmMpiSlabExchange::run(const std::vector<Transfer>& pTransfers, unsigned int pPhase,
                            const LmMpiLevelSlabs& pHeld, LmMpiLevelSlabs& pReceived)
{
    const int rank = thisRank();
    const size_t brickBytes = pReceived.editGeometry().getBrickBytes(0);
    // A slab goes as its length, then its bytes in pieces; the buffers stay until every send is done.
    std::vector<std::vector<char>> sent;
    std::vector<uint64_t> lengths;
    sent.reserve(pTransfers.size());
    lengths.reserve(pTransfers.size());
    std::vector<MPI_Request> requests;
    for (const Transfer& transfer : pTransfers)
    {
        if (transfer.from != rank)
        {
            continue;
        }
        // A slab that could not be built goes empty: its receiver waits for it all the same.
        const LmBrickSlab* slab = pHeld.find(transfer.slab);
        std::unique_ptr<LmBrickSlab> empty;
        if (slab == nullptr)
        {
            empty = pReceived.makeSlab();
            empty->clear(transfer.slab);
            slab = empty.get();
        }
        const int tag = static_cast<int>(2 * transfer.slab + pPhase);
        sent.push_back(pack(*slab, brickBytes));
        lengths.push_back(sent.back().size());
        requests.emplace_back();
        MPI_Isend(&lengths.back(), 1, MPI_UINT64_T, transfer.to, tag, MPI_COMM_WORLD, &requests.back());
        const std::vector<char>& bytes = sent.back();
        for (size_t done = 0; done < bytes.size(); done += cPieceBytes)
        {
            requests.emplace_back();
            MPI_Isend(bytes.data() + done, static_cast<int>(std::min(cPieceBytes, bytes.size() - done)),
                      MPI_CHAR, transfer.to, tag, MPI_COMM_WORLD, &requests.back());
        }
    }
    for (const Transfer& transfer : pTransfers)
    {
        if (transfer.to != rank)
        {
            continue;
        }
        const int tag = static_cast<int>(2 * transfer.slab + pPhase);
        uint64_t length = 0;
        MPI_Recv(&length, 1, MPI_UINT64_T, transfer.from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        std::vector<char> bytes(length);
        for (size_t done = 0; done < bytes.size(); done += cPieceBytes)
        {
            MPI_Recv(bytes.data() + done, static_cast<int>(std::min(cPieceBytes, bytes.size() - done)),
                     MPI_CHAR, transfer.from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        std::unique_ptr<LmBrickSlab> slab = pReceived.makeSlab();
        if (unpack(bytes, *slab, brickBytes))
        {
            pReceived.editSlabs()[transfer.slab] = std::move(slab);
        }
    }
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

} // namespace SlVoxelizer
