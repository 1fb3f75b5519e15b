#include <Lumarith/SlVoxelizer/Implementation/LmMpiFailure.h>

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <iostream>

namespace SlVoxelizer
{

void LmMpiFailure::fail(const std::string& pMessage)
{
    if (_message.empty())
    {
        _message = pMessage.empty() ? "failed" : pMessage;
    }
}

bool LmMpiFailure::agree() const
{
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    int mine = failed() ? rank : INT_MAX;
    int first = INT_MAX;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == INT_MAX)
    {
        return true;
    }
    std::string message = _message;
    if (first != 0)
    {
        if (rank == first)
        {
            MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, 0, MPI_COMM_WORLD);
        }
        else if (rank == 0)
        {
            MPI_Status status;
            MPI_Probe(first, 0, MPI_COMM_WORLD, &status);
            int length = 0;
            MPI_Get_count(&status, MPI_CHAR, &length);
            message.assign(static_cast<size_t>(std::max(length, 0)), '\0');
            MPI_Recv(&message[0], length, MPI_CHAR, first, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    }
    if (rank == 0)
    {
        std::cerr << "LmMpiConversion : rank " << first << " of " << ranks << " : " << message << std::endl;
    }
    return false;
}

std::string LmMpiFailure::describe(int pCode)
{
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    if (MPI_Error_string(pCode, text, &length) != MPI_SUCCESS)
    {
        return "MPI error " + std::to_string(pCode);
    }
    return std::string(text, static_cast<size_t>(length));
}

} // namespace SlVoxelizer
