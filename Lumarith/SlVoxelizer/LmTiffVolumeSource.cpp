#include <Lumarith/SlVoxelizer/LmTiffVolumeSource.h>

#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace SlVoxelizer
{

namespace
{
// What every page of a stack must share.
struct Layout
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;

    bool sameSamples(const Layout& pOther) const
    {
        return bits == pOther.bits && samples == pOther.samples && format == pOther.format &&
               planar == pOther.planar;
    }
    std::string describe() const
    {
        return std::to_string(samples) + " sample" + (samples == 1 ? "" : "s") + " of " +
               std::to_string(bits) + "-bit " +
               (format == SAMPLEFORMAT_IEEEFP ? "float"
                : format == SAMPLEFORMAT_INT  ? "int"
                                              : "uint");
    }
};

Layout readLayout(TIFF* pTiff)
{
    Layout layout;
    TIFFGetField(pTiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(pTiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
    TIFFGetFieldDefaulted(pTiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetField(pTiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
    return layout;
}

bool sourceType(const Layout& pLayout, LmValueMapping::SourceType& pType, std::string& pProblem)
{
    const std::string what = "the pages hold " + pLayout.describe() + " a pixel";
    if (pLayout.photometric == PHOTOMETRIC_PALETTE)
    {
        pProblem = "the pages hold palette colours, which no model type keeps";
        return false;
    }
    if (pLayout.format == SAMPLEFORMAT_COMPLEXINT || pLayout.format == SAMPLEFORMAT_COMPLEXIEEEFP)
    {
        pProblem = "the pages hold complex numbers, which no model type keeps";
        return false;
    }
    if (pLayout.samples > 1 && pLayout.planar == PLANARCONFIG_SEPARATE)
    {
        pProblem = what + ", in separate planes; pixels with interleaved samples are read";
        return false;
    }
    const bool isFloat = pLayout.format == SAMPLEFORMAT_IEEEFP;
    const bool isSigned = pLayout.format == SAMPLEFORMAT_INT;
    if (pLayout.samples == 1 && !isFloat && (pLayout.bits == 8 || pLayout.bits == 16 || pLayout.bits == 32))
    {
        const LmValueMapping::SourceType types[3][2] = {{LmValueMapping::eUInt8, LmValueMapping::eInt8},
                                                        {LmValueMapping::eUInt16, LmValueMapping::eInt16},
                                                        {LmValueMapping::eUInt32, LmValueMapping::eInt32}};
        pType = types[pLayout.bits == 8 ? 0 : pLayout.bits == 16 ? 1 : 2][isSigned ? 1 : 0];
        return true;
    }
    if (pLayout.samples == 1 && isFloat && (pLayout.bits == 32 || pLayout.bits == 64))
    {
        pType = pLayout.bits == 32 ? LmValueMapping::eFloat32 : LmValueMapping::eFloat64;
        return true;
    }
    if (pLayout.samples == 1 && !isFloat && pLayout.bits == 64)
    {
        pProblem = what + " (64-bit integers), which no model type keeps";
        return false;
    }
    if ((pLayout.samples == 3 || pLayout.samples == 4) && pLayout.bits == 8 &&
        pLayout.format == SAMPLEFORMAT_UINT)
    {
        pType = pLayout.samples == 3 ? LmValueMapping::eRGB8 : LmValueMapping::eRGBA8;
        return true;
    }
    pProblem = what +
               ", which no model type keeps (one 8-, 16-, 32- or 64-bit sample, or 8-bit RGB and RGBA, "
               "are read)";
    return false;
}

// ImageJ writes the slice spacing of a stack into its description: "spacing=2.5".
double imageJSpacing(TIFF* pTiff)
{
    const char* description = nullptr;
    if (TIFFGetField(pTiff, TIFFTAG_IMAGEDESCRIPTION, &description) != 1 || description == nullptr ||
        std::strncmp(description, "ImageJ=", 7) != 0)
    {
        return 0.0;
    }
    const char* spacing = std::strstr(description, "\nspacing=");
    return spacing != nullptr ? std::strtod(spacing + 9, nullptr) : 0.0;
}

double pixelSpacing(TIFF* pTiff, ttag_t pTag)
{
    float resolution = 0.0f;
    return TIFFGetField(pTiff, pTag, &resolution) == 1 && resolution > 0.0f ? 1.0 / resolution : 0.0;
}
} // namespace

struct LmTiffVolumeSource::Pages
{
    TIFF* tiff = nullptr;
    // libtiff's last error, caught by the handler of this file.
    std::string error;
    std::vector<uint64_t> offsets;
    Layout layout;
    LmValueMapping mapping;
    size_t pixelBytes = 0;
    bool tiled = false;
    uint32_t blockWidth = 0;
    uint32_t blockRows = 0;
    // The decoded strip or row of tiles, of page cachedPage.
    long long cachedPage = -1;
    long long cachedBlock = -1;
    uint32_t currentPage = 0;
    std::vector<unsigned char> block;
    std::vector<unsigned char> tile;
    std::vector<unsigned char> row;

    ~Pages()
    {
        if (tiff != nullptr)
        {
            TIFFClose(tiff);
        }
    }

    static int onError(TIFF*, void* pPages, const char*, const char* pFormat, va_list pArguments)
    {
        char text[1024];
        std::vsnprintf(text, sizeof text, pFormat, pArguments);
        static_cast<Pages*>(pPages)->error = text;
        return 1;
    }
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    bool decode(uint32_t pPage, uint32_t pBlock, std::string& pProblem);
};

bool LmTiffVolumeSource::Pages::decode(uint32_t pPage, uint32_t pBlock, std::string& pProblem)
{
    if (cachedPage == pPage && cachedBlock == pBlock)
    {
        return true;
    }
    cachedPage = cachedBlock = -1;
    error.clear();
    if (pPage != currentPage && !TIFFSetSubDirectory(tiff, offsets[pPage]))
    {
        pProblem = "page " + std::to_string(pPage) + " cannot be read: " + error;
        return false;
    }
    currentPage = pPage;
    const size_t rowBytes = static_cast<size_t>(layout.width) * pixelBytes;
    const uint32_t firstRow = pBlock * blockRows;
    const uint32_t rows = std::min(blockRows, layout.height - firstRow);
    if (!tiled)
    {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, firstRow, 0), block.data(),
                                                  static_cast<tmsize_t>(block.size()));
        if (got < static_cast<tmsize_t>(rows * rowBytes))
        {
            pProblem = "page " + std::to_string(pPage) + ", rows " + std::to_string(firstRow) +
                       " on, cannot be " + "decoded" + (error.empty() ? std::string() : ": " + error);
            return false;
        }
    }
    else
    {
        const size_t tileRowBytes = static_cast<size_t>(blockWidth) * pixelBytes;
        for (uint32_t x = 0; x < layout.width; x += blockWidth)
        {
            if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, firstRow, 0, 0), tile.data(),
                                    static_cast<tmsize_t>(tile.size())) < 0)
            {
                pProblem = "page " + std::to_string(pPage) + ", the tile at " + std::to_string(x) + ", " +
                           std::to_string(firstRow) + ", cannot be decoded" +
                           (error.empty() ? std::string() : ": " + error);
                return false;
            }
            const size_t columns = std::min<size_t>(blockWidth, layout.width - x) * pixelBytes;
            for (uint32_t r = 0; r < rows; ++r)
            {
                std::memcpy(block.data() + r * rowBytes + x * pixelBytes, tile.data() + r * tileRowBytes,
                            columns);
            }
        }
    }
    cachedPage = pPage;
    cachedBlock = pBlock;
    return true;
}

LmTiffVolumeSource::LmTiffVolumeSource(const std::string& pPath) : LmVolumeSource(pPath), _pages(new Pages())
{
}

LmTiffVolumeSource::~LmTiffVolumeSource() {}

std::unique_ptr<LmTiffVolumeSource>
LmTiffVolumeSource::open(const std::string& pPath, const LmVolumeOptions& pOptions, std::string& pProblem)
{
    std::unique_ptr<LmTiffVolumeSource> source(new LmTiffVolumeSource(pPath));
    Pages& pages = *source->_pages;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Pages::onError, &pages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Pages::onWarning, &pages);
    pages.tiff = TIFFOpenExt(pPath.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (pages.tiff == nullptr)
    {
        pProblem = "the TIFF file cannot be read: " + pages.error;
        return nullptr;
    }
    TIFF* tiff = pages.tiff;
    pages.layout = readLayout(tiff);
    const double spacing[3] = {pixelSpacing(tiff, TIFFTAG_XRESOLUTION),
                               pixelSpacing(tiff, TIFFTAG_YRESOLUTION), imageJSpacing(tiff)};
    // Every page, but the reduced-resolution copies (thumbnails, pyramid levels) some files carry.
    do
    {
        uint32_t subfile = 0;
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile);
        if ((subfile & FILETYPE_REDUCEDIMAGE) != 0)
        {
            continue;
        }
        const Layout layout = readLayout(tiff);
        const std::string page = "page " + std::to_string(pages.offsets.size());
        if (layout.width != pages.layout.width || layout.height != pages.layout.height)
        {
            pProblem = page + " is " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
                       " pixels, page 0 " + std::to_string(pages.layout.width) + " x " +
                       std::to_string(pages.layout.height) + ": the pages of a stack must have one size";
            return nullptr;
        }
        if (!layout.sameSamples(pages.layout))
        {
            pProblem = page + " holds " + layout.describe() + " a pixel, page 0 " + pages.layout.describe() +
                       ": the pages of a stack must have one sample layout";
            return nullptr;
        }
        pages.offsets.push_back(TIFFCurrentDirOffset(tiff));
        if (pages.offsets.size() > cMaxExtent)
        {
            break;
        }
        pages.error.clear();
    } while (TIFFReadDirectory(tiff));
    if (!pages.error.empty())
    {
        pProblem = "page " + std::to_string(pages.offsets.size()) + " cannot be read: " + pages.error;
        return nullptr;
    }
    if (!checkExtent(pages.layout.width, pages.layout.height, pages.offsets.size(), pProblem))
    {
        return nullptr;
    }
    LmValueMapping::SourceType type;
    if (!sourceType(pages.layout, type, pProblem))
    {
        return nullptr;
    }
    if (pOptions.volumeIndex > 0)
    {
        pProblem =
            "volume " + std::to_string(pOptions.volumeIndex) + " does not exist: the stack is one volume (0)";
        return nullptr;
    }
    // libtiff hands out samples in the machine's byte order.
    if (!pages.mapping.configure(type, false, 1.0, 0.0, pOptions, pProblem))
    {
        return nullptr;
    }
    if (!TIFFSetSubDirectory(tiff, pages.offsets[0]))
    {
        pProblem = "page 0 cannot be read: " + pages.error;
        return nullptr;
    }
    pages.currentPage = 0;
    pages.pixelBytes = LmValueMapping::getSourceByteSize(type);
    pages.tiled = TIFFIsTiled(tiff) != 0;
    if (pages.tiled)
    {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &pages.blockWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &pages.blockRows);
    }
    else
    {
        pages.blockWidth = pages.layout.width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &pages.blockRows);
    }
    if (pages.blockWidth == 0 || pages.blockRows == 0)
    {
        pProblem = "page 0 gives no strip or tile size";
        return nullptr;
    }
    pages.blockRows = std::min(pages.blockRows, pages.layout.height);
    pages.block.resize(static_cast<size_t>(pages.layout.width) * pages.blockRows * pages.pixelBytes);
    if (pages.tiled)
    {
        pages.tile.resize(static_cast<size_t>(TIFFTileSize(tiff)));
    }

    source->setVolume(pages.layout.width, pages.layout.height,
                      static_cast<unsigned int>(pages.offsets.size()), pages.mapping.getTargetType());
    // Pages say nothing of the distance between them, but ImageJ's stacks: square voxels are cubes then.
    source->setVoxelSpacing(spacing[0], spacing[1], spacing[2] > 0.0 ? spacing[2] : spacing[0]);
    source->setStoredType(LmValueMapping::getSourceTypeName(type));
    return source;
}

bool LmTiffVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    Pages& pages = *_pages;
    const size_t width = pages.layout.width;
    const size_t rowBytes = width * pages.pixelBytes;
    const size_t modelRowBytes = width * LmDataTypeHandler::canalByteSize(getDataType());
    std::string problem;
    for (size_t r = 0; r < pRows; ++r)
    {
        const uint32_t y = static_cast<uint32_t>(pY + r);
        if (!pages.decode(pZ, y / pages.blockRows, problem))
        {
            return fail(problem);
        }
        const unsigned char* stored = pages.block.data() + (y % pages.blockRows) * rowBytes;
        if (pages.mapping.isIdentity())
        {
            std::memcpy(pOut + r * modelRowBytes, stored, rowBytes);
            continue;
        }
        pages.row.assign(stored, stored + rowBytes);
        pages.mapping.convert(pages.row.data(), width, pOut + r * modelRowBytes);
    }
    return true;
}

} // namespace SlVoxelizer
