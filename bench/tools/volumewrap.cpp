// Wraps a raw volume of uchar voxels into the files of other formats, each written by its own library, for
// the format benchmark: an uncompressed NIfTI-1 file (niftilib) and an NRRD file with raw encoding (teem),
// holding the same voxels.
// Usage: volumewrap RAW X Y Z NIFTI NRRD

#define HAVE_ZLIB 1
#include <nifti2_io.h>
#include <teem/nrrd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf(stderr, "usage: volumewrap RAW X Y Z NIFTI NRRD\n");
        return 2;
    }
    const int64_t size[3] = {std::atoll(argv[2]), std::atoll(argv[3]), std::atoll(argv[4])};
    std::vector<unsigned char> voxels(static_cast<size_t>(size[0] * size[1] * size[2]));
    FILE* raw = std::fopen(argv[1], "rb");
    if (raw == nullptr || std::fread(voxels.data(), 1, voxels.size(), raw) != voxels.size())
    {
        std::fprintf(stderr, "volumewrap: %s: cannot read %zu bytes\n", argv[1], voxels.size());
        return 1;
    }
    std::fclose(raw);

    const int64_t dims[8] = {3, size[0], size[1], size[2], 1, 1, 1, 1};
    nifti_image* image = nifti_make_new_nim(dims, DT_UINT8, 0);
    image->data = voxels.data();
    nifti_set_filenames(image, argv[5], 0, 1);
    image->nifti_type = NIFTI_FTYPE_NIFTI1_1;
    nifti_image_write(image);
    image->data = nullptr;
    nifti_image_free(image);

    Nrrd* nrrd = nrrdNew();
    NrrdIoState* io = nrrdIoStateNew();
    if (nrrdWrap_va(nrrd, voxels.data(), nrrdTypeUChar, 3, static_cast<size_t>(size[0]),
                    static_cast<size_t>(size[1]), static_cast<size_t>(size[2])) != 0 ||
        nrrdSave(argv[6], nrrd, io) != 0)
    {
        char* problem = biffGetDone(NRRD);
        std::fprintf(stderr, "volumewrap: %s: %s\n", argv[6], problem);
        std::free(problem);
        return 1;
    }
    nrrdIoStateNix(io);
    nrrdNix(nrrd);
    return 0;
}
