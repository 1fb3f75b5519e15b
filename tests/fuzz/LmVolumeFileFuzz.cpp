// The volume file reader on NIfTI, NRRD and TIFF files. The input's first byte picks the file's name (its
// extension: .nii, .nii.gz, .nrrd, .tif) and the volume asked for, the rest is the file. Every refusal and
// every failed read gives its reason, and a volume that opens fits in a model.

#include <tests/fuzz/LmFuzzSupport.h>

#include <Lumarith/SlVoxelizer/LmVolumeFileReader.h>

#include <cstdint>
#include <string>

namespace
{
const char* const cNames[] = {"input.nii", "input.nii.gz", "input.nrrd", "input.tif"};
// Volumes padded past this are opened but not converted, so that a tiny compressed file cannot make a run
// convert a huge volume.
const unsigned int cMaxConvertedResolution = 64;
} // namespace

// teem's reader keeps some of what it allocated for a header it gives up on (an airArray of its own); that
// is teem's, not the reader's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libteem.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 1)
    {
        return 0;
    }
    const std::string directory = LmFuzz::scratchFile("volume");
    LmFuzz::resetDirectory(directory);
    const std::string input = directory + "/" + cNames[pData[0] % 4];
    LmFuzz::writeFile(input, pData + 1, pSize - 1);
    // OpenVDB's reader trusts the lengths in its files (it allocates what a corrupt one says); grid files are
    // left out.
    if (SlVoxelizer::LmVolumeFileFormat::detect(input) == SlVoxelizer::LmVolumeFileFormat::eOpenVdb)
    {
        return 0;
    }

    SlVoxelizer::LmVolumeFileReader reader;
    reader.setFilename(directory + "/m");
    reader.setInputFilename(input);
    SlVoxelizer::LmVolumeOptions options;
    options.volumeIndex = (pData[0] >> 2) % 3 - 1;
    reader.setOptions(options);
    std::string problem;
    if (!reader.open(&problem))
    {
        LmFuzz::check(!problem.empty(), "a refused file is refused with its reason");
        return 0;
    }
    const unsigned int* size = reader.getVolumeSize();
    LmFuzz::check(size[0] >= 1 && size[1] >= 1 && size[2] >= 1 && reader.getDataResolution() <= 8192,
                  "a volume that opens fits in a model");
    if (reader.getDataResolution() > cMaxConvertedResolution)
    {
        return 0;
    }
    std::string readProblem;
    reader.reportProblemsTo(&readProblem);
    if (!reader.read())
    {
        LmFuzz::check(!readProblem.empty(), "a failed read gives its reason");
    }
    return 0;
}
