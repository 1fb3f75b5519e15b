#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>
#include <teem/nrrd.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace LmTest
{

LmStoredVolume makeStoredVolume(unsigned int pX, unsigned int pY, unsigned int pZ, unsigned int pVolumes,
                                unsigned int pComponents, unsigned int pComponentBytes, bool pFloat,
                                bool pSigned, unsigned int pSeed)
{
    LmStoredVolume volume;
    volume.size[0] = pX;
    volume.size[1] = pY;
    volume.size[2] = pZ;
    volume.volumes = pVolumes;
    volume.components = pComponents;
    volume.componentBytes = pComponentBytes;
    volume.bytes.assign(volume.volumeBytes() * pVolumes, '\0');
    std::mt19937 random(pSeed);
    const size_t voxels = size_t(pX) * pY * pZ;
    for (unsigned int v = 0; v < pVolumes; ++v)
    {
        for (size_t i = 0; i < voxels; ++i)
        {
            const size_t z = i / (size_t(pX) * pY);
            if (z >= (pZ + 1) / 2 || random() % 3 == 0)
            {
                continue;
            }
            for (unsigned int c = 0; c < pComponents; ++c)
            {
                char* at = &volume.bytes[v * volume.volumeBytes() + (i * pComponents + c) * pComponentBytes];
                if (pFloat && pComponentBytes == 4)
                {
                    const float value = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
                    std::memcpy(at, &value, 4);
                }
                else if (pFloat)
                {
                    const double value = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
                    std::memcpy(at, &value, 8);
                }
                else
                {
                    uint64_t value = (uint64_t(random()) << 32) | random();
                    if (pSigned && pComponentBytes == 2)
                    {
                        const int16_t small = static_cast<int16_t>(int(value % 4001) - 2000);
                        std::memcpy(at, &small, 2);
                        continue;
                    }
                    std::memcpy(at, &value, pComponentBytes);
                }
            }
        }
    }
    return volume;
}

namespace
{
struct ImageDeleter
{
    void operator()(nifti_image* pImage) const
    {
        pImage->data = nullptr; // the volume's bytes, not the image's
        nifti_image_free(pImage);
    }
};

std::unique_ptr<nifti_image, ImageDeleter> makeImage(const LmStoredVolume& pVolume, int pDatatype,
                                                     double pSlope, double pIntercept)
{
    const int64_t dims[8] = {pVolume.volumes > 1 ? 4 : 3,
                             pVolume.size[0],
                             pVolume.size[1],
                             pVolume.size[2],
                             pVolume.volumes,
                             1,
                             1,
                             1};
    std::unique_ptr<nifti_image, ImageDeleter> image(nifti_make_new_nim(dims, pDatatype, 0));
    image->data = const_cast<char*>(pVolume.bytes.data());
    image->scl_slope = pSlope;
    image->scl_inter = pIntercept;
    image->pixdim[1] = image->dx = 0.5;
    image->pixdim[2] = image->dy = 0.75;
    image->pixdim[3] = image->dz = 2.0;
    return image;
}

bool writeBytes(FILE* pFile, const void* pData, size_t pBytes)
{
    return std::fwrite(pData, 1, pBytes, pFile) == pBytes;
}
} // namespace

bool writeNifti(const std::string& pPath, const LmStoredVolume& pVolume, int pDatatype, NiftiLayout pLayout,
                double pSlope, double pIntercept)
{
    std::unique_ptr<nifti_image, ImageDeleter> image = makeImage(pVolume, pDatatype, pSlope, pIntercept);
    if (pLayout == eNifti1)
    {
        if (nifti_set_filenames(image.get(), pPath.c_str(), 0, 1) != 0)
        {
            return false;
        }
        image->nifti_type = NIFTI_FTYPE_NIFTI1_1;
        nifti_image_write(image.get());
        return true;
    }
    // niftilib writes the machine's byte order and single NIfTI-2 files with no room for the header, so these
    // take niftilib's header and swap, and are written here.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pPath.c_str(), "wb"), &std::fclose);
    if (!file)
    {
        return false;
    }
    std::string values = pVolume.bytes;
    const char extender[4] = {0, 0, 0, 0};
    if (pLayout == eNifti2)
    {
        image->iname_offset = 544;
        nifti_2_header header;
        if (nifti_convert_nim2n2hdr(image.get(), &header) != 0)
        {
            return false;
        }
        std::memcpy(header.magic, "n+2\0\r\n\032\n", 8);
        return writeBytes(file.get(), &header, sizeof header) && writeBytes(file.get(), extender, 4) &&
               writeBytes(file.get(), values.data(), values.size());
    }
    image->iname_offset = 352;
    nifti_1_header header;
    if (nifti_convert_nim2n1hdr(image.get(), &header) != 0)
    {
        return false;
    }
    std::memcpy(header.magic, "n+1\0", 4);
    swap_nifti_header(&header, 1);
    if (pVolume.componentBytes > 1)
    {
        nifti_swap_Nbytes(static_cast<int64_t>(values.size() / pVolume.componentBytes),
                          static_cast<int>(pVolume.componentBytes), &values[0]);
    }
    return writeBytes(file.get(), &header, sizeof header) && writeBytes(file.get(), extender, 4) &&
           writeBytes(file.get(), values.data(), values.size());
}

bool writeNiftiHeader(const std::string& pPath, const int64_t* pDims, int pDatatype, int pVersion)
{
    std::unique_ptr<nifti_image, ImageDeleter> image(nifti_make_new_nim(pDims, pDatatype, 0));
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pPath.c_str(), "wb"), &std::fclose);
    const char extender[4] = {0, 0, 0, 0};
    if (!file)
    {
        return false;
    }
    if (pVersion == 2)
    {
        image->iname_offset = 544;
        nifti_2_header header;
        nifti_convert_nim2n2hdr(image.get(), &header);
        std::memcpy(header.magic, "n+2\0\r\n\032\n", 8);
        return writeBytes(file.get(), &header, sizeof header) && writeBytes(file.get(), extender, 4);
    }
    image->iname_offset = 352;
    nifti_1_header header;
    nifti_convert_nim2n1hdr(image.get(), &header);
    std::memcpy(header.magic, "n+1\0", 4);
    return writeBytes(file.get(), &header, sizeof header) && writeBytes(file.get(), extender, 4);
}

bool writeNrrd(const std::string& pPath, const LmStoredVolume& pVolume, int pType, bool pGzip,
               bool pBigEndian, int pComponentKind, const double* pSpacing)
{
    std::string values = pVolume.bytes;
    Nrrd* nrrd = nrrdNew();
    std::vector<size_t> sizes;
    if (pVolume.components > 1)
    {
        sizes.push_back(pVolume.components);
    }
    sizes.insert(sizes.end(), {pVolume.size[0], pVolume.size[1], pVolume.size[2]});
    if (pVolume.volumes > 1)
    {
        sizes.push_back(pVolume.volumes);
    }
    bool written =
        nrrdWrap_nva(nrrd, &values[0], pType, static_cast<unsigned int>(sizes.size()), sizes.data()) == 0;
    const unsigned int first = pVolume.components > 1 ? 1 : 0;
    if (pVolume.components > 1)
    {
        nrrd->axis[0].kind = pComponentKind;
    }
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
        nrrd->axis[first + axis].kind = nrrdKindSpace;
        nrrd->axis[first + axis].spacing = pSpacing != nullptr ? pSpacing[axis] : AIR_NAN;
    }
    if (pVolume.volumes > 1)
    {
        nrrd->axis[first + 3].kind = nrrdKindTime;
    }
    NrrdIoState* io = nrrdIoStateNew();
    if (pGzip)
    {
        nrrdIoStateEncodingSet(io, nrrdEncodingGzip);
    }
    if (pBigEndian)
    {
        io->endian = airEndianBig;
        nrrdSwapEndian(nrrd);
    }
    written = written && nrrdSave(pPath.c_str(), nrrd, io) == 0;
    if (!written)
    {
        std::free(biffGetDone(NRRD));
    }
    nrrdIoStateNix(io);
    nrrdNix(nrrd);
    return written;
}

bool writeTiffStack(const std::string& pPath, const LmStoredVolume& pVolume, int pSampleFormat,
                    bool pBigEndian, bool pTiled, int pCompression, int pShortPage)
{
    TIFF* tiff = TIFFOpen(pPath.c_str(), pBigEndian ? "wb" : "wl");
    if (tiff == nullptr)
    {
        return false;
    }
    const uint32_t width = pVolume.size[0];
    const size_t rowBytes = width * pVolume.voxelBytes();
    bool written = true;
    for (unsigned int z = 0; z < pVolume.size[2] && written; ++z)
    {
        const uint32_t height = static_cast<int>(z) == pShortPage ? pVolume.size[1] - 1 : pVolume.size[1];
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(pVolume.componentBytes * 8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(pVolume.components));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(pSampleFormat));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     pVolume.components >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        if (pVolume.components == 4)
        {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<uint16_t>(pCompression));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 4.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 2.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(z),
                     static_cast<uint16_t>(pVolume.size[2]));
        const unsigned char* page = pVolume.voxel(0, size_t(z) * width * pVolume.size[1]);
        if (pTiled)
        {
            const uint32_t tile = 16;
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
            std::vector<unsigned char> block(size_t(tile) * tile * pVolume.voxelBytes());
            for (uint32_t y = 0; y < height && written; y += tile)
            {
                for (uint32_t x = 0; x < width && written; x += tile)
                {
                    std::fill(block.begin(), block.end(), 0);
                    for (uint32_t r = 0; r < tile && y + r < height; ++r)
                    {
                        const size_t columns = std::min<size_t>(tile, width - x) * pVolume.voxelBytes();
                        std::memcpy(&block[r * tile * pVolume.voxelBytes()],
                                    page + (y + r) * rowBytes + x * pVolume.voxelBytes(), columns);
                    }
                    written = TIFFWriteTile(tiff, block.data(), x, y, 0, 0) >= 0;
                }
            }
        }
        else
        {
            // A few rows a strip, so that a slab's rows span several strips.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);
            std::vector<unsigned char> row(rowBytes);
            for (uint32_t y = 0; y < height && written; ++y)
            {
                std::memcpy(row.data(), page + y * rowBytes, rowBytes);
                written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
            }
        }
        written = written && TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    return written;
}

} // namespace LmTest
