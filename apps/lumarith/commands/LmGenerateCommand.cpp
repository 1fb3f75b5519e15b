// lumarith generate: procedural raw volumes (a hollow sphere, a noise cloud) for demos, tests and benchmarks.

#include <apps/lumarith/commands/LmCommands.h>
#include <apps/lumarith/commands/LmNonEmptyPath.h>
#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmStagedFile.h>
#include <apps/lumarith/model/LmVolumeFormat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace LmApp
{
namespace
{

struct GenerateOptions
{
    std::string shape;
    long long size = 0;
    std::string type = "uchar";
    std::string output;
    unsigned int seed = 1;
};

// A shape tells whether the voxel centred at a point of [0, 1)³ is inside it and, when it is, gives its
// density (component 0) and a colour (components 1 to 3), all in [0, 1].
typedef std::function<bool(double, double, double, float*)> Shape;

// Shell radii (in units of half the cube) chosen so that about a third of the 8³ blocks of a 512³ cube
// touch the shell.
const double cShellInner = 0.68;
const double cShellOuter = 0.96;

bool sphereVoxel(double pX, double pY, double pZ, float* pValue)
{
    const double dx = 2.0 * pX - 1.0, dy = 2.0 * pY - 1.0, dz = 2.0 * pZ - 1.0;
    const double radius = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (radius < cShellInner || radius > cShellOuter)
        return false;
    // Density peaks in the middle of the shell; the colour follows the direction from the centre.
    const double depth = (radius - cShellInner) / (cShellOuter - cShellInner);
    const double density = 1.0 - std::fabs(2.0 * depth - 1.0);
    pValue[0] = static_cast<float>(density);
    pValue[1] = static_cast<float>(0.5 + 0.5 * dx / radius);
    pValue[2] = static_cast<float>(0.5 + 0.5 * dy / radius);
    pValue[3] = static_cast<float>(0.5 + 0.5 * dz / radius);
    return true;
}

uint32_t hash(int32_t pX, int32_t pY, int32_t pZ, uint32_t pSeed)
{
    uint32_t h = pSeed * 0x9e3779b9u;
    h ^= static_cast<uint32_t>(pX) * 0x85ebca6bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t>(pY) * 0xc2b2ae35u;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t>(pZ) * 0x27d4eb2fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Value noise: random values on a lattice, blended with a smooth step.
double valueNoise(double pX, double pY, double pZ, uint32_t pSeed)
{
    const double fx = std::floor(pX), fy = std::floor(pY), fz = std::floor(pZ);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
    auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    const double tx = smooth(pX - fx), ty = smooth(pY - fy), tz = smooth(pZ - fz);
    double corners[8];
    for (int c = 0; c < 8; ++c)
        corners[c] = hash(ix + (c & 1), iy + ((c >> 1) & 1), iz + (c >> 2), pSeed) / 4294967295.0;
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    const double x00 = lerp(corners[0], corners[1], tx), x10 = lerp(corners[2], corners[3], tx);
    const double x01 = lerp(corners[4], corners[5], tx), x11 = lerp(corners[6], corners[7], tx);
    return lerp(lerp(x00, x10, ty), lerp(x01, x11, ty), tz);
}

Shape noiseShape(uint32_t pSeed)
{
    return [pSeed](double pX, double pY, double pZ, float* pValue)
    {
        double sum = 0.0, amplitude = 0.5, frequency = 4.0;
        for (int octave = 0; octave < 3; ++octave)
        {
            sum += amplitude * valueNoise(pX * frequency, pY * frequency, pZ * frequency, pSeed + octave);
            amplitude *= 0.5;
            frequency *= 2.0;
        }
        const double density = sum / 0.875;
        // Below the threshold the cloud is empty: about half of the volume.
        const double threshold = 0.55;
        if (density <= threshold)
            return false;
        const double value = (density - threshold) / (1.0 - threshold);
        pValue[0] = static_cast<float>(value);
        pValue[1] = static_cast<float>(pX);
        pValue[2] = static_cast<float>(pY);
        pValue[3] = static_cast<float>(pZ);
        return true;
    };
}

// Stores one voxel little-endian: scalar types take the density, four-component types the colour with the
// density last. No stored voxel has all bytes zero, so a voxel inside the shape never reads as empty.
void storeVoxel(VoxelType pType, const float* pValue, unsigned char* pOut)
{
    const float four[4] = {pValue[1], pValue[2], pValue[3], pValue[0]};
    typedef SlVoxelizer::LmDataTypeHandler Types;
    auto byte = [](float v)
    { return static_cast<unsigned char>(1 + std::lround(std::clamp(v, 0.0f, 1.0f) * 254)); };
    switch (pType)
    {
    case Types::eUChar:
        pOut[0] = byte(pValue[0]);
        break;
    case Types::eUChar4:
        for (int c = 0; c < 4; ++c)
            pOut[c] = byte(four[c]);
        break;
    case Types::eUShort:
    {
        const uint16_t v =
            htole16(static_cast<uint16_t>(1 + std::lround(std::clamp(pValue[0], 0.0f, 1.0f) * 65534)));
        std::memcpy(pOut, &v, 2);
        break;
    }
    case Types::eFloat:
    case Types::eFloat4:
        for (int c = 0; c < (pType == Types::eFloat ? 1 : 4); ++c)
        {
            // Smallest positive value instead of 0, so the voxel is not taken for empty.
            const float f = std::max(pType == Types::eFloat ? pValue[0] : four[c], 1e-6f);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            bits = htole32(bits);
            std::memcpy(pOut + 4 * c, &bits, 4);
        }
        break;
    }
}

class VolumeStats
{
public:
    explicit VolumeStats(uint64_t pResolution)
        : _blocksPerAxis((pResolution + 7) / 8), _slab(_blocksPerAxis * _blocksPerAxis, false)
    {
    }
    void voxel(uint64_t pX, uint64_t pY) { _slab[(pY / 8) * _blocksPerAxis + pX / 8] = true; }
    void endSlice(uint64_t pZ, uint64_t pResolution)
    {
        if (pZ % 8 != 7 && pZ + 1 != pResolution)
            return;
        occupiedBlocks += static_cast<uint64_t>(std::count(_slab.begin(), _slab.end(), true));
        std::fill(_slab.begin(), _slab.end(), false);
    }
    uint64_t blocks() const { return _blocksPerAxis * _blocksPerAxis * _blocksPerAxis; }

    uint64_t nonEmptyVoxels = 0;
    uint64_t occupiedBlocks = 0;

private:
    uint64_t _blocksPerAxis;
    std::vector<bool> _slab;
};

bool writeVolume(const GenerateOptions& pOptions, const Shape& pShape, VoxelType pType, LmStagedFile& pOutput,
                 VolumeStats& pStats)
{
    const uint64_t resolution = static_cast<uint64_t>(pOptions.size);
    const size_t voxelBytes = SlVoxelizer::LmDataTypeHandler::canalByteSize(pType);
    const size_t sliceBytes = resolution * resolution * voxelBytes;
    // Several slices per write: big sequential writes are what the file system is fastest at.
    const size_t slicesPerBlock = std::max<size_t>(1, (size_t(4) << 20) / sliceBytes);
    LmAlignedBuffer buffer(sliceBytes * slicesPerBlock);
    LmProgressBar progress;

    for (uint64_t z0 = 0; z0 < resolution; z0 += slicesPerBlock)
    {
        const uint64_t z1 = std::min<uint64_t>(resolution, z0 + slicesPerBlock);
        std::memset(buffer.data(), 0, sliceBytes * (z1 - z0));
        unsigned char* out = buffer.data();
        for (uint64_t z = z0; z < z1; ++z)
        {
            for (uint64_t y = 0; y < resolution; ++y)
                for (uint64_t x = 0; x < resolution; ++x, out += voxelBytes)
                {
                    float value[4];
                    if (!pShape((x + 0.5) / resolution, (y + 0.5) / resolution, (z + 0.5) / resolution,
                                value))
                        continue;
                    storeVoxel(pType, value, out);
                    ++pStats.nonEmptyVoxels;
                    pStats.voxel(x, y);
                }
            pStats.endSlice(z, resolution);
        }
        std::string error;
        if (!pOutput.write(buffer.data(), sliceBytes * (z1 - z0), error))
        {
            progress.clear();
            printError(error);
            return false;
        }
        progress.update("generate", static_cast<double>(z1) / resolution);
    }
    return true;
}

// A raw file tells voxelize its size and type by its name alone; when the name does not, or tells others,
// says which options voxelize needs.
void printVoxelizeNote(const std::string& pPath, uint64_t pSize, VoxelType pType)
{
    const LmVolumeName name = parseVolumeName(pPath);
    VoxelType named = pType;
    if (name.matches && name.size[0] == pSize && name.size[1] == pSize && name.size[2] == pSize &&
        parseVoxelType(name.typeName, named) && named == pType)
        return;
    const std::string size = std::to_string(pSize);
    std::printf("note: voxelize it with --size %s %s %s --type %s: its name %s\n", size.c_str(), size.c_str(),
                size.c_str(), SlVoxelizer::LmDataTypeHandler::getTypeName(pType).c_str(),
                name.matches ? "gives another size or type" : "does not give them");
}

int runGenerate(const GenerateOptions& pOptions)
{
    Shape shape;
    if (pOptions.shape == "sphere")
        shape = sphereVoxel;
    else if (pOptions.shape == "noise")
        shape = noiseShape(pOptions.seed);
    else
    {
        printError("unknown shape '" + pOptions.shape + "' (known shapes: sphere, noise)");
        return 1;
    }
    VoxelType type;
    if (!parseVoxelType(pOptions.type, type))
    {
        printError("unknown voxel type '" + pOptions.type + "' (known types: " + voxelTypeNames() + ")");
        return 1;
    }
    if (pOptions.size < 1 || pOptions.size > 8192)
    {
        printError("size " + std::to_string(pOptions.size) + " is out of range (1 to 8192)");
        return 1;
    }

    const uint64_t bytes = static_cast<uint64_t>(pOptions.size) * pOptions.size * pOptions.size *
                           SlVoxelizer::LmDataTypeHandler::canalByteSize(type);
    LmStagedFile output(pOptions.output);
    std::string error;
    if (!output.open(error, bytes))
    {
        printError(error);
        return 1;
    }
    VolumeStats stats(static_cast<uint64_t>(pOptions.size));
    if (!writeVolume(pOptions, shape, type, output, stats))
        return 1;
    if (!output.commit(error))
    {
        printError(error);
        return 1;
    }

    const uint64_t r = static_cast<uint64_t>(pOptions.size);
    const uint64_t voxels = r * r * r;
    std::printf("%s: %s, %llu x %llu x %llu %s, %s\n", pOptions.output.c_str(), pOptions.shape.c_str(),
                static_cast<unsigned long long>(r), static_cast<unsigned long long>(r),
                static_cast<unsigned long long>(r), SlVoxelizer::LmDataTypeHandler::getTypeName(type).c_str(),
                formatBytes(voxels * SlVoxelizer::LmDataTypeHandler::canalByteSize(type)).c_str());
    std::printf("non-empty voxels: %llu (%.2f%%), occupied 8x8x8 blocks: %llu of %llu (%.2f%%)\n",
                static_cast<unsigned long long>(stats.nonEmptyVoxels), 100.0 * stats.nonEmptyVoxels / voxels,
                static_cast<unsigned long long>(stats.occupiedBlocks),
                static_cast<unsigned long long>(stats.blocks()),
                100.0 * stats.occupiedBlocks / stats.blocks());
    printVoxelizeNote(pOptions.output, r, type);
    return flushOutput() ? 0 : 1;
}

} // namespace

void addGenerateCommand(CLI::App& pApp, int& pStatus)
{
    auto options = std::make_shared<GenerateOptions>();
    CLI::App* command = pApp.add_subcommand("generate", "Write a procedural raw volume of R x R x R voxels");
    command
        ->add_option("SHAPE", options->shape,
                     "sphere (a hollow sphere) or noise (a cloud with empty regions)")
        ->required();
    command->add_option("--size", options->size, "Voxels per axis R, 1 to 8192")->required()->type_name("R");
    command->add_option("--type", options->type, "Voxel type: " + voxelTypeNames())
        ->capture_default_str()
        ->type_name("T");
    command->add_option("--output", options->output, "Raw file to write (replaced when it exists)")
        ->required()
        ->check(nonEmptyPath())
        ->type_name("FILE");
    command->add_option("--seed", options->seed, "Seed of the noise cloud")->capture_default_str();
    command->callback(
        [options, &pStatus]()
        {
            try
            {
                pStatus = runGenerate(*options);
            }
            catch (const std::exception& error)
            {
                printError(std::string("generate failed: ") + error.what());
                pStatus = 1;
            }
        });
}

} // namespace LmApp
