#include <Lumarith/SlVoxelizer/LmNrrdVolumeSource.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>
#include <Lumarith/SlVoxelizer/Implementation/LmChosenVolume.h>
#include <Lumarith/SlVoxelizer/LmValueMapping.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <teem/nrrd.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SlVoxelizer
{

namespace
{
// The header of a file, without its data, and the data file left open where the data begins.
struct Header
{
    Nrrd* nrrd = nrrdNew();
    NrrdIoState* io = nrrdIoStateNew();

    Header()
    {
        nrrdIoStateSet(io, nrrdIoStateSkipData, AIR_TRUE);
        nrrdIoStateSet(io, nrrdIoStateKeepNrrdDataFileOpen, AIR_TRUE);
    }
    ~Header()
    {
        if (io->dataFile != nullptr && io->dataFile != stdin)
        {
            std::fclose(io->dataFile);
            io->dataFile = nullptr;
        }
        nrrdIoStateNix(io);
        nrrdNuke(nrrd);
    }
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;
};

// teem's report names the failing function on every line; the last line is the cause.
std::string teemProblem()
{
    char* text = biffGetDone(NRRD);
    std::string report = text != nullptr ? text : "";
    std::free(text);
    while (!report.empty() && (report.back() == '\n' || report.back() == ' '))
    {
        report.pop_back();
    }
    std::string line =
        report.substr(report.find_last_of('\n') == std::string::npos ? 0 : report.find_last_of('\n') + 1);
    // "[nrrd] function: what happened"
    const std::string::size_type colon = line.find(": ");
    if (line.compare(0, 1, "[") == 0 && colon != std::string::npos)
    {
        line = line.substr(colon + 2);
    }
    return line;
}

bool isComponentKind(int pKind)
{
    switch (pKind)
    {
    case nrrdKindVector:
    case nrrdKindCovariantVector:
    case nrrdKindNormal:
    case nrrdKind3Color:
    case nrrdKindRGBColor:
    case nrrdKind4Color:
    case nrrdKindRGBAColor:
    case nrrdKind3Vector:
    case nrrdKind3Gradient:
    case nrrdKind3Normal:
        return true;
    default:
        return false;
    }
}

bool scalarType(int pType, LmValueMapping::SourceType& pSource, std::string& pProblem)
{
    switch (pType)
    {
    case nrrdTypeChar:
        pSource = LmValueMapping::eInt8;
        return true;
    case nrrdTypeUChar:
        pSource = LmValueMapping::eUInt8;
        return true;
    case nrrdTypeShort:
        pSource = LmValueMapping::eInt16;
        return true;
    case nrrdTypeUShort:
        pSource = LmValueMapping::eUInt16;
        return true;
    case nrrdTypeInt:
        pSource = LmValueMapping::eInt32;
        return true;
    case nrrdTypeUInt:
        pSource = LmValueMapping::eUInt32;
        return true;
    case nrrdTypeFloat:
        pSource = LmValueMapping::eFloat32;
        return true;
    case nrrdTypeDouble:
        pSource = LmValueMapping::eFloat64;
        return true;
    }
    const std::string kind =
        pType == nrrdTypeLLong || pType == nrrdTypeULLong ? " (64-bit integers)" : std::string();
    pProblem = std::string("the file holds voxels of NRRD type ") + airEnumStr(nrrdType, pType) + kind +
               ", which no model type keeps (8-, 16- and 32-bit integers, float and double are read)";
    return false;
}

// Colours and vectors along a first axis of a component kind; anything else there is refused by name.
bool componentType(int pType, int pKind, size_t pComponents, LmValueMapping::SourceType& pSource,
                   std::string& pProblem)
{
    const bool colour = pKind == nrrdKind3Color || pKind == nrrdKindRGBColor || pKind == nrrdKind4Color ||
                        pKind == nrrdKindRGBAColor;
    if (pType == nrrdTypeUChar && (pComponents == 3 || pComponents == 4))
    {
        pSource = pComponents == 3 ? LmValueMapping::eRGB8 : LmValueMapping::eRGBA8;
        return true;
    }
    if (!colour && pComponents == 3 &&
        (pType == nrrdTypeFloat || pType == nrrdTypeDouble || pType == nrrdTypeInt))
    {
        pSource = pType == nrrdTypeFloat    ? LmValueMapping::eVec3Float32
                  : pType == nrrdTypeDouble ? LmValueMapping::eVec3Float64
                                            : LmValueMapping::eVec3Int32;
        return true;
    }
    pProblem = "the file holds voxels of " + std::to_string(pComponents) + " " + airEnumStr(nrrdType, pType) +
               " components (axis 0 of kind " + airEnumStr(nrrdKind, pKind) +
               "), which no model type keeps (3 or 4 uchar colour components, 3 vector components are read)";
    return false;
}

// More than a header holds: what follows a header of this size is not looked at.
const size_t cMaxHeaderBytes = size_t(1) << 20;

// The data file names of a header's "data file" field, as teem reads them: one name, or "LIST" and a name a
// line to the end of the header; pNumbered when the field numbers its files with a %d pattern instead.
void dataFileNames(const std::string& pHeader, std::vector<std::string>& pNames, bool& pNumbered)
{
    pNames.clear();
    pNumbered = false;
    bool list = false;
    // The header ends at the first empty line (data follow in the same file) or at the end of the file.
    for (std::string::size_type begin = pHeader.find('\n');
         begin != std::string::npos && begin + 1 < pHeader.size();)
    {
        const std::string::size_type end = pHeader.find('\n', begin + 1);
        std::string line =
            pHeader.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
        begin = end;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty())
        {
            break;
        }
        const std::string::size_type colon = line.find(": ");
        if (list)
        {
            pNames.push_back(line);
        }
        else if (line[0] != NRRD_COMMENT_CHAR && colon != std::string::npos &&
                 airEnumVal(nrrdField, line.substr(0, colon).c_str()) == nrrdField_data_file)
        {
            const std::string::size_type start = line.find_first_not_of(" \t", colon + 1);
            const std::string value = start == std::string::npos ? std::string() : line.substr(start);
            // The first '%' that is no "%%", digits, 'd'.
            std::string::size_type percent = value.find('%');
            while (percent != std::string::npos && percent + 1 < value.size() && value[percent + 1] == '%')
            {
                percent = value.find('%', percent + 2);
            }
            const std::string::size_type after =
                percent == std::string::npos ? percent : value.find_first_not_of("0123456789", percent + 1);
            pNumbered = after != std::string::npos && value[after] == 'd';
            list = !pNumbered && value.compare(0, std::string(NRRD_LIST_FLAG).size(), NRRD_LIST_FLAG) == 0;
            if (!pNumbered && !list)
            {
                pNames.push_back(value);
            }
        }
    }
}

// teem opens a header's detached data files as it reads the header, and an open waits for a writer when one
// is a named pipe: they are checked before. False, with the reason, when one is no regular file, or when the
// field numbers its files (which are not read).
bool checkDataFiles(const std::string& pPath, std::string& pProblem)
{
    FILE* file = SlUtils::LmRegularFile::open(pPath);
    if (file == nullptr)
    {
        return true; // teem says why it cannot read the header
    }
    std::string header(cMaxHeaderBytes, '\0');
    header.resize(std::fread(&header[0], 1, header.size(), file));
    std::fclose(file);
    std::vector<std::string> names;
    bool numbered = false;
    dataFileNames(header, names, numbered);
    if (numbered)
    {
        pProblem = "the data is spread over several data files; one data file is read";
        return false;
    }
    // A relative name is relative to the header's directory; "-" is the standard input, already open.
    const std::string::size_type slash = pPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : pPath.substr(0, slash);
    for (const std::string& name : names)
    {
        const bool relative = name[0] != '/' && (name.size() < 2 || name[1] != ':');
        struct stat status;
        if (name != "-" && stat((relative ? directory + "/" + name : name).c_str(), &status) == 0 &&
            !S_ISREG(status.st_mode))
        {
            pProblem = "its data file '" + name + "' is not a regular file";
            return false;
        }
    }
    return true;
}

// The descriptor of the open data file, of its own.
int takeDescriptor(FILE* pFile)
{
    return pFile != nullptr ? dup(fileno(pFile)) : -1;
}
} // namespace

LmNrrdVolumeSource::LmNrrdVolumeSource(const std::string& pPath) : LmVolumeSource(pPath) {}

LmNrrdVolumeSource::~LmNrrdVolumeSource() {}

std::unique_ptr<LmNrrdVolumeSource> LmNrrdVolumeSource::open(const std::string& pPath,
                                                             const LmVolumeOptions& pOptions,
                                                             std::string& pProblem,
                                                             LmVolumeOptions::Choice* pMissing)
{
    if (!checkDataFiles(pPath, pProblem))
    {
        return nullptr;
    }
    Header header;
    if (nrrdLoad(header.nrrd, pPath.c_str(), header.io) != 0)
    {
        pProblem = "the NRRD header cannot be read: " + teemProblem();
        return nullptr;
    }
    const Nrrd& nrrd = *header.nrrd;
    const NrrdIoState& io = *header.io;
    if (io.encoding != nrrdEncodingRaw && io.encoding != nrrdEncodingGzip)
    {
        pProblem =
            std::string("the data is in ") + io.encoding->name + " encoding; raw and gzip encodings are read";
        return nullptr;
    }
    if (io.dataFNFormat != nullptr || io.dataFNArr->len > 1)
    {
        pProblem = "the data is spread over several data files; one data file is read";
        return nullptr;
    }
    if (io.dataFile == nullptr)
    {
        pProblem = "the data file cannot be read";
        return nullptr;
    }

    // A first axis of colour or vector components, then x, y and z (fewer make a slice or a row), then
    // volumes.
    LmValueMapping::SourceType type = LmValueMapping::eUInt8;
    unsigned int axis = 0;
    if (nrrd.dim > 1 && isComponentKind(nrrd.axis[0].kind))
    {
        if (!componentType(nrrd.type, nrrd.axis[0].kind, nrrd.axis[0].size, type, pProblem))
        {
            return nullptr;
        }
        axis = 1;
    }
    else if (!scalarType(nrrd.type, type, pProblem))
    {
        return nullptr;
    }
    uint64_t extent[3] = {1, 1, 1};
    double spacing[3] = {1.0, 1.0, 1.0};
    for (int spatial = 0; spatial < 3 && axis < nrrd.dim; ++spatial, ++axis)
    {
        extent[spatial] = nrrd.axis[axis].size;
        double vector[NRRD_SPACE_DIM_MAX];
        double length = 1.0;
        const int status = nrrdSpacingCalculate(&nrrd, axis, &length, vector);
        if (status == nrrdSpacingStatusScalarNoSpace || status == nrrdSpacingStatusScalarWithSpace ||
            status == nrrdSpacingStatusDirection)
        {
            spacing[spatial] = length;
        }
    }
    uint64_t volumes = 1;
    const unsigned int firstVolumeAxis = axis;
    for (; axis < nrrd.dim; ++axis)
    {
        volumes *= nrrd.axis[axis].size;
        if (volumes > (uint64_t(1) << 40))
        {
            pProblem = "the NRRD header gives more volumes than any file holds";
            return nullptr;
        }
    }
    if (!checkExtent(extent[0], extent[1], extent[2], pProblem))
    {
        return nullptr;
    }
    if (volumes > 1 && pOptions.volumeIndex < 0)
    {
        if (pMissing != nullptr)
        {
            *pMissing = LmVolumeOptions::eVolumeChoice;
        }
        const int kind = nrrd.axis[firstVolumeAxis].kind;
        pProblem = "the file holds " + std::to_string(volumes) + " volumes along axis " +
                   std::to_string(firstVolumeAxis) +
                   (kind == nrrdKindTime ? std::string(", its time axis") : std::string()) +
                   (nrrd.dim > firstVolumeAxis + 1 ? " and further axes" : "") + ": choose one, 0 to " +
                   std::to_string(volumes - 1);
        return nullptr;
    }
    if (!LmChosenVolume::checkChoice(volumes, pOptions.volumeIndex, pProblem))
    {
        return nullptr;
    }
    const bool swap = LmValueMapping::getComponentByteSize(type) > 1 && io.endian != airEndianUnknown &&
                      io.endian != airMyEndian();
    LmValueMapping mapping;
    if (!mapping.configure(type, swap, 1.0, 0.0, pOptions, pProblem))
    {
        return nullptr;
    }

    std::unique_ptr<LmNrrdVolumeSource> source(new LmNrrdVolumeSource(pPath));
    const unsigned int size[3] = {static_cast<unsigned int>(extent[0]), static_cast<unsigned int>(extent[1]),
                                  static_cast<unsigned int>(extent[2])};
    source->setVolume(size[0], size[1], size[2], mapping.getTargetType());
    source->setVoxelSpacing(spacing[0], spacing[1], spacing[2]);
    source->setStoredType(LmValueMapping::getSourceTypeName(type));
    source->_volume.reset(new LmChosenVolume(size, mapping, volumes, pOptions.volumeIndex));

    const int fd = takeDescriptor(io.dataFile);
    const off_t position = ftello(io.dataFile);
    if (fd < 0 || position < 0)
    {
        pProblem = "the data file cannot be read";
        if (fd >= 0)
        {
            ::close(fd);
        }
        return nullptr;
    }
    // teem skips the bytes before raw data itself; in gzip data they are skipped after decompression.
    const bool compressed = io.encoding == nrrdEncodingGzip;
    const uint64_t skip = compressed && io.byteSkip > 0 ? static_cast<uint64_t>(io.byteSkip) : 0;
    const std::string dataFile = io.dataFNArr->len == 1 ? std::string(io.dataFN[0]) : pPath;
    if (!source->_volume->open(fd, dataFile, pPath, compressed, static_cast<uint64_t>(position),
                               compressed ? skip : static_cast<uint64_t>(position), pProblem))
    {
        return nullptr;
    }
    return source;
}

long long LmNrrdVolumeSource::getVolumeCount() const
{
    return _volume->getVolumeCount();
}

bool LmNrrdVolumeSource::allowsConcurrentReads() const
{
    return _volume->allowsConcurrentReads();
}

bool LmNrrdVolumeSource::readVoxelRows(unsigned int pZ, unsigned int pY, size_t pRows, unsigned char* pOut)
{
    std::string problem;
    return _volume->readRows(pZ, pY, pRows, pOut, problem) || fail(problem);
}

} // namespace SlVoxelizer
