#include <Lumarith/SlVoxelizer/LmVolumeFileReader.h>

#include <Lumarith/SlVoxelizer/LmNiftiVolumeSource.h>
#include <Lumarith/SlVoxelizer/LmNrrdVolumeSource.h>
#include <Lumarith/SlVoxelizer/LmTiffVolumeSource.h>
#include <Lumarith/SlVoxelizer/LmVdbVolumeSource.h>

#include <iostream>
#include <sys/stat.h>

namespace SlVoxelizer
{

LmVolumeFileReader::LmVolumeFileReader()
    : _format(LmVolumeFileFormat::eRaw), _spacing{1.0, 1.0, 1.0}, _missing(LmVolumeOptions::eNoChoice),
      _problemReport(nullptr), _opened(false)
{
}

LmVolumeFileReader::~LmVolumeFileReader() {}

bool LmVolumeFileReader::refuse(const std::string& pProblem, std::string* pReport)
{
    if (pReport != nullptr)
    {
        *pReport = pProblem;
    }
    else
    {
        std::cerr << "LmVolumeFileReader : '" << getInputFilename() << "': " << pProblem << std::endl;
    }
    return false;
}

bool LmVolumeFileReader::open(std::string* pProblem)
{
    _opened = false;
    _source.reset();
    _missing = LmVolumeOptions::eNoChoice;
    _spacing[0] = _spacing[1] = _spacing[2] = 1.0;
    const std::string& path = getInputFilename();
    // A named pipe would keep a format's library waiting for a writer; a directory or a device is no volume.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        return refuse("the file is not a regular file", pProblem);
    }
    _format = LmVolumeFileFormat::detect(path);
    const LmVolumeFileFormat::Format named = LmVolumeFileFormat::fromExtension(path);
    std::string problem;
    switch (_format)
    {
    case LmVolumeFileFormat::eNifti:
        _source = LmNiftiVolumeSource::open(path, _options, problem, &_missing);
        break;
    case LmVolumeFileFormat::eNrrd:
        _source = LmNrrdVolumeSource::open(path, _options, problem, &_missing);
        break;
    case LmVolumeFileFormat::eTiff:
        _source = LmTiffVolumeSource::open(path, _options, problem);
        break;
    case LmVolumeFileFormat::eOpenVdb:
        _source = LmVdbVolumeSource::open(path, _options, problem, &_missing);
        break;
    default:
        if (named != LmVolumeFileFormat::eRaw)
        {
            const std::string name = LmVolumeFileFormat::getName(named);
            // "an OpenVDB file", "a NIfTI file": the names that begin with a vowel are read with one.
            const bool vowel = std::string("AEIOU").find(name.empty() ? 'x' : name[0]) != std::string::npos;
            return refuse(std::string("the file is named as ") + (vowel ? "an " : "a ") + name +
                              " file, but it does not begin as one",
                          pProblem);
        }
        if (getVolumeSize()[0] == 0)
        {
            return refuse(
                "the file is no NIfTI, NRRD, TIFF or OpenVDB file; as a raw volume it needs its size and "
                "type",
                pProblem);
        }
        _storedType = LmDataTypeHandler::getTypeName(getDataType());
        _opened = true;
        return true;
    }
    if (!_source)
    {
        return refuse(problem, pProblem);
    }
    const unsigned int* size = _source->getSize();
    setVolumeSize(size[0], size[1], size[2]);
    setDataType(_source->getDataType());
    for (int axis = 0; axis < 3; ++axis)
    {
        _spacing[axis] = _source->getVoxelSpacing()[axis];
    }
    _storedType = _source->getStoredType();
    _opened = true;
    return true;
}

bool LmVolumeFileReader::read()
{
    if (!_opened && !open())
    {
        return false;
    }
    _opened = false;
    return LmRAWFileReader::read();
}

std::unique_ptr<LmVolumeSource> LmVolumeFileReader::openSource()
{
    if (_format == LmVolumeFileFormat::eRaw)
    {
        return LmRAWFileReader::openSource();
    }
    if (_source)
    {
        _source->reportProblemsTo(_problemReport);
    }
    return std::move(_source);
}

} // namespace SlVoxelizer
