#pragma once
// The OpenVDB side of the grid reader. It lives in a module of its own, libLumarithOpenVdb.so beside the
// library, which the library loads only when a grid file is read: OpenVDB's logging library starts threads
// as soon as it is loaded, and a process holding them hangs when a forked child of it exits (death tests,
// and any application that forks).

#include <Lumarith/SlVoxelizer/LmValueMapping.h>

#include <cstdint>
#include <string>
#include <vector>

namespace SlVoxelizer
{

class LmVdbGrids
{
public:
    // The module's entry point, extern "C": makes a reader, owned by the caller.
    typedef LmVdbGrids* (*Factory)();
    static constexpr const char* cModuleName = "libLumarithOpenVdb.so";
    static constexpr const char* cEntryPoint = "lmCreateVdbGrids";

    virtual ~LmVdbGrids() {}

    // Opens the file and lists its grids, in file order. False, with the reason, when it cannot be read.
    virtual bool open(const std::string& pPath, std::vector<std::string>& pNames, std::string& pProblem) = 0;
    // Reads grid pName of the open file: its value type, its active bounding box (first voxel, voxels per
    // axis; all 0 when no voxel is active) and its voxel size. False, with the reason, when its values fit no
    // source type.
    virtual bool readGrid(const std::string& pName, LmValueMapping::SourceType& pType, int64_t* pFirst,
                          uint64_t* pExtent, double* pVoxelSize, std::string& pProblem) = 0;
    // The values of the box of pExtent voxels from pFirst on, x fastest, laid out as the source type says.
    virtual bool copyValues(const int64_t* pFirst, const unsigned int* pExtent, unsigned char* pOut,
                            std::string& pProblem) = 0;
};

} // namespace SlVoxelizer
