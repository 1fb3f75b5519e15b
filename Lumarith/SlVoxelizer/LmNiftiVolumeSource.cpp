#include <Lumarith/SlVoxelizer/LmNiftiVolumeSource.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>
#include <Lumarith/SlVoxelizer/Implementation/LmChosenVolume.h>
#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace SlVoxelizer
{

namespace
{
struct ImageDeleter
{
    void operator()(nifti_image* pImage) const { nifti_image_free(pImage); }
};

// The stored types a model keeps, and what the others are.
bool sourceType(int pDatatype, LmValueMapping::SourceType& pType, std::string& pProblem)
{
    switch (pDatatype)
    {
    case DT_UINT8:
        pType = LmValueMapping::eUInt8;
        return true;
    case DT_INT8:
        pType = LmValueMapping::eInt8;
        return true;
    case DT_UINT16:
        pType = LmValueMapping::eUInt16;
        return true;
    case DT_INT16:
        pType = LmValueMapping::eInt16;
        return true;
    case DT_UINT32:
        pType = LmValueMapping::eUInt32;
        return true;
    case DT_INT32:
        pType = LmValueMapping::eInt32;
        return true;
    case DT_FLOAT32:
        pType = LmValueMapping::eFloat32;
        return true;
    case DT_FLOAT64:
        pType = LmValueMapping::eFloat64;
        return true;
    case DT_RGB24:
        pType = LmValueMapping::eRGB8;
        return true;
    case DT_RGBA32:
        pType = LmValueMapping::eRGBA8;
        return true;
    }
    std::string kind;
    switch (pDatatype)
    {
    case DT_INT64:
    case DT_UINT64:
        kind = " (64-bit integers)";
        break;
    case DT_COMPLEX64:
    case DT_COMPLEX128:
    case DT_COMPLEX256:
        kind = " (complex numbers)";
        break;
    case DT_FLOAT128:
        kind = " (128-bit floats)";
        break;
    case DT_BINARY:
        kind = " (1 bit a voxel)";
        break;
    }
    pProblem =
        std::string("the file holds voxels of NIfTI type ") + nifti_datatype_string(pDatatype) + kind +
        ", which no model type keeps (uint8, int8, uint16, int16, uint32, int32, float32, float64, RGB24 "
        "and RGBA32 are read)";
    return false;
}

// A stream of a regular file as a descriptor of its own.
int openDescriptor(const std::string& pPath, std::string& pProblem)
{
    FILE* file = SlUtils::LmRegularFile::open(pPath, &pProblem);
    if (file == nullptr)
    {
        pProblem = "cannot read '" + pPath + "': " + pProblem;
        return -1;
    }
    const int fd = dup(fileno(file));
    std::fclose(file);
    if (fd < 0)
    {
        pProblem = "cannot read '" + pPath + "'";
    }
    return fd;
}
} // namespace

LmNiftiVolumeSource::LmNiftiVolumeSource(const std::string& pPath) : LmVolumeSource(pPath) {}

LmNiftiVolumeSource::~LmNiftiVolumeSource() {}

std::unique_ptr<LmNiftiVolumeSource> LmNiftiVolumeSource::open(const std::string& pPath,
                                                               const LmVolumeOptions& pOptions,
                                                               std::string& pProblem,
                                                               LmVolumeOptions::Choice* pMissing)
{
    // The library's own diagnostics would repeat, less clearly, what the reason says.
    nifti_set_debug_level(0);
    // niftilib converts a header into an image without checking it first (a NIfTI-2 header of a huge dim[0]
    // overruns the conversion, a bad type or size is reported on stderr whatever the debug level), so the
    // header is read and checked on its own before.
    int version = 0;
    std::unique_ptr<void, void (*)(void*)> header(nifti_read_header(pPath.c_str(), &version, 0), &std::free);
    nifti_1_header* header1 = version == 1 ? static_cast<nifti_1_header*>(header.get()) : nullptr;
    nifti_2_header* header2 = version == 2 ? static_cast<nifti_2_header*>(header.get()) : nullptr;
    if (header1 == nullptr && header2 == nullptr)
    {
        pProblem = "the NIfTI header cannot be read";
        return nullptr;
    }
    // The header comes as the file holds it; its own size tells its byte order.
    if (header1 != nullptr && header1->sizeof_hdr != 348)
    {
        nifti_swap_as_nifti1(header1);
    }
    if (header2 != nullptr && header2->sizeof_hdr != 540)
    {
        nifti_swap_as_nifti2(header2);
    }
    const int64_t dimensions = header1 != nullptr ? header1->dim[0] : header2->dim[0];
    if (dimensions < 1 || dimensions > 7)
    {
        pProblem = "the NIfTI header gives " + std::to_string(dimensions) + " dimensions (1 to 7 are valid)";
        return nullptr;
    }
    int64_t extent[8];
    for (int axis = 1; axis <= 7; ++axis)
    {
        extent[axis] = axis > dimensions ? 1 : header1 != nullptr ? header1->dim[axis] : header2->dim[axis];
        if (extent[axis] < 1)
        {
            pProblem =
                "the NIfTI header gives dim[" + std::to_string(axis) + "] = " + std::to_string(extent[axis]);
            return nullptr;
        }
    }
    LmValueMapping::SourceType type;
    if (!sourceType(header1 != nullptr ? header1->datatype : header2->datatype, type, pProblem) ||
        !checkExtent(static_cast<uint64_t>(extent[1]), static_cast<uint64_t>(extent[2]),
                     static_cast<uint64_t>(extent[3]), pProblem))
    {
        return nullptr;
    }
    const bool valid = header1 != nullptr ? nifti_hdr1_looks_good(header1) : nifti_hdr2_looks_good(header2);
    std::unique_ptr<nifti_image, ImageDeleter> image(valid ? nifti_image_read(pPath.c_str(), 0) : nullptr);
    if (!image)
    {
        pProblem = "the NIfTI header does not hold together (its sizes, offset or type)";
        return nullptr;
    }
    // Everything beyond the third dimension counts volumes: time points, and further ones flattened.
    uint64_t volumes = 1;
    for (int axis = 4; axis <= 7; ++axis)
    {
        volumes *= static_cast<uint64_t>(extent[axis]);
        if (volumes > (uint64_t(1) << 40))
        {
            pProblem = "the NIfTI header gives more volumes than any file holds";
            return nullptr;
        }
    }
    if (volumes > 1 && pOptions.volumeIndex < 0)
    {
        if (pMissing != nullptr)
        {
            *pMissing = LmVolumeOptions::eVolumeChoice;
        }
        pProblem = "the file holds " + std::to_string(volumes) +
                   " volumes along its time dimension (dim[4] = " + std::to_string(extent[4]) +
                   (dimensions > 4 ? ", with further dimensions" : "") + "): choose one, 0 to " +
                   std::to_string(volumes - 1);
        return nullptr;
    }
    if (!LmChosenVolume::checkChoice(volumes, pOptions.volumeIndex, pProblem))
    {
        return nullptr;
    }
    // A single file holds its voxels after the header and the four bytes that flag its extensions: niftilib
    // takes an offset before them for the end of the header, and would read those bytes as voxels.
    const bool single =
        image->nifti_type == NIFTI_FTYPE_NIFTI1_1 || image->nifti_type == NIFTI_FTYPE_NIFTI2_1;
    const double voxOffset =
        header1 != nullptr ? header1->vox_offset : static_cast<double>(header2->vox_offset);
    const int firstVoxelByte = header1 != nullptr ? 352 : 544;
    if (single && !(voxOffset >= firstVoxelByte))
    {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%g", voxOffset);
        pProblem = std::string("the NIfTI header gives vox_offset = ") + offset +
                   ", but the voxels of a single file begin after its header, at byte " +
                   std::to_string(firstVoxelByte) + " at the earliest";
        return nullptr;
    }
    const bool swap = image->byteorder != nifti_short_order();
    LmValueMapping mapping;
    if (!mapping.configure(type, swap, image->scl_slope, image->scl_inter, pOptions, pProblem))
    {
        return nullptr;
    }

    std::unique_ptr<LmNiftiVolumeSource> source(new LmNiftiVolumeSource(pPath));
    const unsigned int size[3] = {static_cast<unsigned int>(extent[1]), static_cast<unsigned int>(extent[2]),
                                  static_cast<unsigned int>(extent[3])};
    source->setVolume(size[0], size[1], size[2], mapping.getTargetType());
    source->setVoxelSpacing(image->dx, image->dy, image->dz);
    source->setStoredType(std::string(mapping.isScaled() ? "scaled " : "") +
                          LmValueMapping::getSourceTypeName(type));
    source->_volume.reset(new LmChosenVolume(size, mapping, volumes, pOptions.volumeIndex));

    const std::string dataPath = image->iname != nullptr ? image->iname : pPath;
    const int fd = openDescriptor(dataPath, pProblem);
    if (fd < 0)
    {
        return nullptr;
    }
    const uint64_t offset = image->iname_offset > 0 ? static_cast<uint64_t>(image->iname_offset) : 0;
    if (!source->_volume->open(fd, dataPath, pPath, LmStoredVoxels::isGzip(fd), 0, offset, pProblem))
    {
        return nullptr;
    }
    return source;
}

long long LmNiftiVolumeSource::getVolumeCount() const
{
    return _volume->getVolumeCount();
}

bool LmNiftiVolumeSource::allowsConcurrentReads() const
{
    return _volume->allowsConcurrentReads();
}

bool LmNiftiVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    std::string problem;
    return _volume->readRows(pZ, pY, pRows, pOut, problem) || fail(problem);
}

} // namespace SlVoxelizer
