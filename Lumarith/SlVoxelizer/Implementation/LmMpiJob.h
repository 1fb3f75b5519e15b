#pragma once
// What rank 0 asks every rank of an MPI conversion to do: the raw volume, the model's base name, the volume's
// size and type and the threads of each rank; broadcast from rank 0 to the others.

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cstdint>
#include <string>

namespace SlVoxelizer
{

class LmMpiJob
{
public:
    unsigned int size[3] = {0, 0, 0};
    LmDataTypeHandler::VoxelDataType type = LmDataTypeHandler::eUChar;
    // 0: the cores of each machine shared among its ranks.
    unsigned int threads = 0;
    std::string input;
    std::string base;

    // Rank 0: broadcasts pJob, or that there is none (null).
    static void send(const LmMpiJob* pJob);
    // Every other rank: false when rank 0 has nothing to convert.
    static bool receive(LmMpiJob& pJob);
};

} // namespace SlVoxelizer
