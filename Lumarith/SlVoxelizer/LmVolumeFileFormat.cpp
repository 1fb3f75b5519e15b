#include <Lumarith/SlVoxelizer/LmVolumeFileFormat.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>
#include <Lumarith/SlVoxelizer/Implementation/LmStoredVoxels.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
// A NIfTI-1 header is 348 bytes with its magic at byte 344, a NIfTI-2 header 540 bytes with its magic at
// byte 4; the size opens the header, in the file's byte order.
const size_t cNifti1Size = 348;
const size_t cNifti2Size = 540;
// Enough for either header: a file that is shorter is no NIfTI file.
const size_t cPeekBytes = cNifti2Size;

uint32_t headerSize(const std::string& pBytes, bool pSwapped)
{
    uint32_t size = 0;
    std::memcpy(&size, pBytes.data(), 4);
    return pSwapped ? __builtin_bswap32(size) : size;
}

bool isNifti(const std::string& pBytes)
{
    if (pBytes.size() < 8)
    {
        return false;
    }
    for (const bool swapped : {false, true})
    {
        const uint32_t size = headerSize(pBytes, swapped);
        if (size == cNifti1Size && pBytes.size() >= cNifti1Size &&
            (pBytes.compare(344, 4, std::string("n+1\0", 4)) == 0 ||
             pBytes.compare(344, 4, std::string("ni1\0", 4)) == 0))
        {
            return true;
        }
        if (size == cNifti2Size && pBytes.size() >= cNifti2Size &&
            (pBytes.compare(4, 4, std::string("n+2\0", 4)) == 0 ||
             pBytes.compare(4, 4, std::string("ni2\0", 4)) == 0))
        {
            return true;
        }
    }
    return false;
}

bool endsWith(const std::string& pText, const std::string& pEnd)
{
    return pText.size() >= pEnd.size() && pText.compare(pText.size() - pEnd.size(), pEnd.size(), pEnd) == 0;
}
} // namespace

const char* LmVolumeFileFormat::getName(Format pFormat)
{
    static const char* const names[eNbFormats] = {"raw", "NIfTI", "NRRD", "TIFF", "OpenVDB"};
    return pFormat < eNbFormats ? names[pFormat] : "";
}

LmVolumeFileFormat::Format LmVolumeFileFormat::detectBytes(const std::string& pBytes)
{
    if (pBytes.compare(0, 7, "NRRD000") == 0)
    {
        return eNrrd;
    }
    // Classic and big TIFF, in either byte order.
    if (pBytes.compare(0, 4, std::string("II*\0", 4)) == 0 ||
        pBytes.compare(0, 4, std::string("MM\0*", 4)) == 0 ||
        pBytes.compare(0, 4, std::string("II+\0", 4)) == 0 ||
        pBytes.compare(0, 4, std::string("MM\0+", 4)) == 0)
    {
        return eTiff;
    }
    // OpenVDB's 64-bit magic number, 0x56444220 ("VDB " backwards), little-endian.
    if (pBytes.compare(0, 8, std::string(" BDV\0\0\0\0", 8)) == 0)
    {
        return eOpenVdb;
    }
    return isNifti(pBytes) ? eNifti : eRaw;
}

LmVolumeFileFormat::Format LmVolumeFileFormat::detect(const std::string& pPath)
{
    FILE* file = SlUtils::LmRegularFile::open(pPath);
    if (file == nullptr)
    {
        return eRaw;
    }
    std::string bytes(cPeekBytes, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    std::fclose(file);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
        static_cast<unsigned char>(bytes[1]) == 0x8b)
    {
        return isNifti(LmStoredVoxels::peek(pPath, cNifti2Size)) ? eNifti : eRaw;
    }
    return detectBytes(bytes);
}

LmVolumeFileFormat::Format LmVolumeFileFormat::fromExtension(const std::string& pPath)
{
    std::string name =
        pPath.substr(pPath.find_last_of('/') == std::string::npos ? 0 : pPath.find_last_of('/') + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char pCharacter) { return static_cast<char>(std::tolower(pCharacter)); });
    if (endsWith(name, ".nii") || endsWith(name, ".nii.gz") || endsWith(name, ".hdr"))
    {
        return eNifti;
    }
    if (endsWith(name, ".nrrd") || endsWith(name, ".nhdr"))
    {
        return eNrrd;
    }
    if (endsWith(name, ".tif") || endsWith(name, ".tiff"))
    {
        return eTiff;
    }
    return endsWith(name, ".vdb") ? eOpenVdb : eRaw;
}

} // namespace SlVoxelizer
