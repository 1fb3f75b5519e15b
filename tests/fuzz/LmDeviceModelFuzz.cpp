// Loading a model into the renderer's device model: small models written from the input as the inspect
// target writes them (the description, then files cut at a separator line, each named by its first line).
// Every level of a model that render takes (it passes the model check and has a channel) loads; the load
// holds the node words of the files (but for empty nodes that got a shell) and the first channel's voxels
// as the renderer's scalars, then the shells; no node word of the rendered level names a brick the load did
// not bring in; and rays cast through every level read only what was loaded (the sanitizers watch the reads)
// and give colours and opacities inside [0, 1].

#include <tests/fuzz/LmFuzzSupport.h>

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/model/LmVolumeFormat.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmEmptyDistances.h>
#include <apps/lumarith/render/LmRayCaster.h>

#include <Lumarith/SlVoxelizer/LmDataTypeHandler.h>

#include <cuda_runtime.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using LmApp::LmDeviceModel;
using LmApp::LmModelReport;
using SlVoxelizer::LmDataTypeHandler;

const uint32_t cBrickFlag = 1u << 30;
const uint32_t cBrickIndexMask = cBrickFlag - 1;

// As render takes a model: it passes the check and has a level and a channel to draw.
bool passesTheCheck(const std::string& pDescription, LmModelReport& pReport)
{
    LmApp::LmModelCheck check(pDescription);
    std::string error;
    if (!check.readDescription(false, error))
        return false;
    LmApp::LmProgressBar progress;
    check.checkFiles(progress);
    pReport = check.report();
    return check.faults().empty() && !pReport.levels.empty() && !pReport.channelTypes.empty();
}

std::vector<unsigned char> deviceBytes(const void* pDevice, size_t pBytes)
{
    std::vector<unsigned char> bytes(pBytes);
    if (pBytes != 0)
        LmFuzz::check(cudaMemcpy(bytes.data(), pDevice, pBytes, cudaMemcpyDeviceToHost) == cudaSuccess,
                      "what was loaded is device memory of its size");
    return bytes;
}

// The renderer's scalar of every voxel of a brick file: the last component, as 1, 2 or 4 bytes.
std::vector<unsigned char> expectedScalars(const std::string& pFile, LmApp::VoxelType pType)
{
    const std::string bytes = LmFuzz::readFile(pFile);
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(pType);
    const size_t componentBytes = pType == LmDataTypeHandler::eUShort ? 2
                                  : pType == LmDataTypeHandler::eFloat || pType == LmDataTypeHandler::eFloat4
                                      ? 4
                                      : 1;
    std::vector<unsigned char> scalars;
    for (size_t voxel = 0; voxel + voxelBytes <= bytes.size(); voxel += voxelBytes)
        scalars.insert(scalars.end(), bytes.begin() + long(voxel + voxelBytes - componentBytes),
                       bytes.begin() + long(voxel + voxelBytes));
    return scalars;
}

// A transfer function under which every voxel value shows: colour and opacity rising with the value.
std::vector<float4> rampTable()
{
    std::vector<float4> table(64);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const float v = float(i) / float(table.size() - 1);
        table[i] = make_float4(v, 1.0f - v, 0.5f, 0.5f * v);
    }
    return table;
}

void castRays(LmApp::LmRayCastScene pScene)
{
    static const std::vector<float4> table = rampTable();
    pScene.transfer = table.data();
    pScene.transferEntries = static_cast<unsigned int>(table.size());
    // Along each axis through the centre, across the diagonals, and grazing a face.
    const LmApp::LmVec3 eyes[] = {{0.5f, 0.5f, -1.0f},   {-1.0f, 0.5f, 0.5f}, {0.5f, 2.0f, 0.5f},
                                  {-0.5f, -0.5f, -0.5f}, {1.5f, 1.5f, -0.5f}, {0.0f, 0.3f, -2.0f}};
    const LmApp::LmVec3 targets[] = {{0.5f, 0.5f, 0.5f}, {0.3f, 0.7f, 0.55f}, {0.0f, 0.3f, 1.0f}};
    for (const LmApp::LmVec3& eye : eyes)
    {
        for (const LmApp::LmVec3& target : targets)
        {
            LmApp::LmVec3 direction = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
            const float length =
                std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
            if (length == 0.0f)
                continue;
            direction = {direction.x / length, direction.y / length, direction.z / length};
            const float4 colour = LmApp::castRay(pScene, eye, direction);
            const float values[4] = {colour.x, colour.y, colour.z, colour.w};
            for (float value : values)
                LmFuzz::check(std::isfinite(value) && value >= 0.0f && value <= 1.0f + 1e-5f,
                              "a ray's colour and opacity lie in [0, 1]");
        }
    }
}

void checkLevel(const LmModelReport& pReport, unsigned int pLevel)
{
    LmDeviceModel model;
    std::string error;
    LmFuzz::check(model.load(pReport, pLevel, error), "every level of a model that passes the check loads");
    const LmApp::LmRayCastScene scene = model.scene();
    const uint64_t bricks = pReport.levels[pLevel].bricks;
    LmFuzz::check(model.brickCount() == bricks, "the load brings in the bricks the check counted");

    uint64_t nodeBytes = 0;
    for (unsigned int level = 0; level <= pLevel; ++level)
    {
        const std::string file = LmFuzz::readFile(pReport.levels[level].nodeFile);
        const std::vector<unsigned char> loaded = deviceBytes(scene.nodes[level], file.size());
        for (size_t i = 0; i + 4 <= file.size(); i += 4)
        {
            uint32_t fileWord = 0, word = 0;
            std::memcpy(&fileWord, &file[i], 4);
            std::memcpy(&word, &loaded[i], 4);
            LmFuzz::check(word == fileWord || (fileWord == 0 && (word & ~cBrickIndexMask) == cBrickFlag),
                          "the loaded node words are those of the file, or a shell's in an empty node");
        }
        nodeBytes += file.size();
    }
    const std::vector<unsigned char> words =
        deviceBytes(scene.nodes[pLevel], pReport.levels[pLevel].nodeBytes);
    for (size_t i = 0; i + 4 <= words.size(); i += 4)
    {
        uint32_t word = 0;
        std::memcpy(&word, &words[i], 4);
        LmFuzz::check((word & cBrickFlag) == 0 || (word & cBrickIndexMask) < bricks + model.shellCount(),
                      "no node word names a brick the load did not bring in");
    }

    LmApp::VoxelType type;
    LmFuzz::check(LmApp::parseVoxelType(pReport.levels[pLevel].brickFiles[0].typeName, type),
                  "the check passes known types");
    const std::vector<unsigned char> expected =
        expectedScalars(pReport.levels[pLevel].brickFiles[0].path, type);
    // How far empty space reaches from each node: eight bytes a node of a level small enough to have it,
    // computed from the words as loaded.
    const uint64_t levelNodes = uint64_t(1) << (3 * pLevel);
    const std::vector<uint8_t> reach =
        LmApp::LmEmptyDistances::compute(reinterpret_cast<const uint32_t*>(words.data()), pLevel);
    LmFuzz::check(reach.size() == (pLevel <= LmApp::LmEmptyDistances::cMaxLevel ? 8 * levelNodes : 0) &&
                      model.emptyDistanceBytes() == reach.size(),
                  "every level small enough has the reach of its empty space");
    LmFuzz::check(reach.empty() || deviceBytes(scene.emptyDistances, reach.size()) ==
                                       std::vector<unsigned char>(reach.begin(), reach.end()),
                  "the reach of empty space is that of the loaded words");
    LmFuzz::check(model.deviceBytes() ==
                      nodeBytes + expected.size() + model.shellBytes() + model.emptyDistanceBytes(),
                  "the load holds nodes, scalars, shells and the reach of empty space only");
    const std::vector<unsigned char> scalars = deviceBytes(scene.bricks, expected.size());
    LmFuzz::check(scalars == expected, "the loaded scalars are the first channel's voxels");

    castRays(scene);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const std::string directory = LmFuzz::scratchFile("model");
    const std::string description = LmFuzz::writeSectionedModel(pData, pSize, directory);
    LmModelReport report;
    if (!passesTheCheck(description, report))
        return 0;
    for (unsigned int level = 0; level < report.levels.size(); ++level)
        checkLevel(report, level);
    return 0;
}
