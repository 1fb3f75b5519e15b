#include <Lumarith/SlVoxelizer/LmMpiConversion.h>

#include <Lumarith/SlVoxelizer/Implementation/LmMpiFailure.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiFinestLevel.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiJob.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiLevelSlabs.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiProgressReport.h>
#include <Lumarith/SlVoxelizer/Implementation/LmMpiPyramid.h>
#include <Lumarith/SlVoxelizer/Implementation/LmOrderedWork.h>
#include <Lumarith/SlVoxelizer/LmProgressObserver.h>

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

namespace SlVoxelizer
{

namespace
{
bool sStartedMpi = false;
bool sJobSent = false;

// The threads of a rank: those asked for, or the cores of its machine shared among the ranks on it (rounded
// up: a rank's calling thread mostly waits on its writes while its threads convert).
unsigned int rankThreads(unsigned int pAsked)
{
    if (pAsked != 0)
    {
        return pAsked;
    }
    MPI_Comm local;
    int localRanks = 1;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local) == MPI_SUCCESS)
    {
        MPI_Comm_size(local, &localRanks);
        MPI_Comm_free(&local);
    }
    const unsigned int ranks = static_cast<unsigned int>(std::max(localRanks, 1));
    return std::max(1u, (LmOrderedWork::getAvailableThreads() + ranks - 1) / ranks);
}

// Collective: the whole model, the finest level from the volume, then the pyramid from the level below it.
// Rank 0 reports the progress to pProgress (null on the other ranks) and receives the non-empty voxels.
bool convertJob(const LmMpiJob& pJob, LmProgressObserver* pProgress, uint64_t& pNonEmptyVoxels)
{
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    const unsigned int threads = rankThreads(pJob.threads);
    LmMpiFailure failure;
    uint64_t nonEmpty = 0;
    bool converted = false;
    unsigned int finestLevel = 0;
    try
    {
        LmMpiFinestLevel finest(pJob, rank, ranks, threads);
        finestLevel = finest.getLevel();
        std::unique_ptr<LmMpiLevelSlabs> below;
        if (finestLevel > 0)
        {
            below.reset(new LmMpiLevelSlabs(finestLevel - 1, pJob.type));
        }
        converted = finest.convert(below.get(), failure, nonEmpty);
        if (converted && below)
        {
            converted = LmMpiPyramid(pJob.base, pJob.type, rank, ranks, threads)
                            .build(std::move(below), finest.getUnits(), failure);
        }
    }
    catch (const std::bad_alloc&)
    {
        // The other ranks wait in a collective call that this rank will not reach.
        std::cerr << "LmMpiConversion : rank " << rank << " : no memory to convert '" << pJob.input << "'"
                  << std::endl;
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Reduce(&nonEmpty, &pNonEmptyVoxels, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    if (converted && pProgress != nullptr)
    {
        LmMpiProgressReport::report(*pProgress, finestLevel);
    }
    return converted;
}
} // namespace

bool LmMpiConversion::initialize()
{
    int started = 0;
    MPI_Initialized(&started);
    if (started != 0)
    {
        return true;
    }
    // Each rank writes whole runs of node words and bricks that it alone owns: Open MPI's data sieving of
    // writes (every block read, locked and written back) would only slow them, three to four times here.
    // A rank that waits for the others (a prefix sum, a file closed by all) gives its core up to the
    // conversion threads of the others rather than spin in Open MPI's progress loop. Settings of the user's
    // stay.
    setenv("OMPI_MCA_fbtl_posix_write_datasieving", "0", 0);
    setenv("OMPI_MCA_mpi_yield_when_idle", "1", 0);
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
    {
        std::cerr << "LmMpiConversion : MPI cannot start" << std::endl;
        return false;
    }
    sStartedMpi = true;
    return true;
}

void LmMpiConversion::finalize()
{
    if (sStartedMpi)
    {
        MPI_Finalize();
        sStartedMpi = false;
    }
}

int LmMpiConversion::getRank()
{
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int LmMpiConversion::getRankCount()
{
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

bool LmMpiConversion::run(const LmRAWFileReader& pReader, LmProgressObserver* pObserver,
                          uint64_t& pNonEmptyVoxels)
{
    LmProgressObserver& progress = pObserver != nullptr ? *pObserver : LmProgressObserver::getConsole();
    progress.onConversionStep(1);
    LmMpiJob job;
    std::copy(pReader.getVolumeSize(), pReader.getVolumeSize() + 3, job.size);
    job.type = pReader.getDataType();
    job.threads = pReader.getThreadCount();
    job.input = pReader.getInputFilename();
    job.base = pReader.getFilename();
    LmMpiJob::send(&job);
    sJobSent = true;
    pNonEmptyVoxels = 0;
    return convertJob(job, &progress, pNonEmptyVoxels);
}

bool LmMpiConversion::serve()
{
    LmMpiJob job;
    if (!LmMpiJob::receive(job))
    {
        return true;
    }
    uint64_t nonEmpty = 0;
    return convertJob(job, nullptr, nonEmpty);
}

void LmMpiConversion::release()
{
    if (!sJobSent)
    {
        LmMpiJob::send(nullptr);
        sJobSent = true;
    }
}

} // namespace SlVoxelizer
