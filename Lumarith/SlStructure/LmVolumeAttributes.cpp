#include <Lumarith/SlStructure/LmVolumeAttributes.h>

#include <Lumarith/SlStructure/LmIReader.h>
#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace SlStructure
{

const char* const LmVolumeAttributes::_cVolumeExtentAttributeName = "volumeExtent";
const char* const LmVolumeAttributes::_cVoxelSpacingAttributeName = "voxelSpacing";
const char* const LmVolumeAttributes::_cValueRangesAttributeName = "valueRanges";

namespace
{
// The shortest decimal text that reads back as the same double.
std::string formatNumber(double pValue)
{
    char text[32];
    for (int digits = 6; digits <= 17; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, pValue);
        if (std::strtod(text, nullptr) == pValue)
        {
            break;
        }
    }
    return text;
}

std::string formatList(const std::vector<double>& pValues)
{
    std::string text;
    for (double value : pValues)
    {
        text += (text.empty() ? "" : " ") + formatNumber(value);
    }
    return text;
}

// Finite numbers separated by white space, all of the text.
bool readList(const std::string& pText, std::vector<double>& pValues)
{
    pValues.clear();
    const char* at = pText.c_str();
    for (;;)
    {
        while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
        {
            ++at;
        }
        if (*at == '\0')
        {
            return true;
        }
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(at, &end);
        if (end == at || errno == ERANGE || !std::isfinite(value))
        {
            return false;
        }
        pValues.push_back(value);
        at = end;
    }
}
} // namespace

LmVolumeAttributes::LmVolumeAttributes()
    : _hasExtent(false), _extent{0, 0, 0}, _hasSpacing(false), _spacing{1, 1, 1}
{
}

void LmVolumeAttributes::setExtent(unsigned int pX, unsigned int pY, unsigned int pZ)
{
    _hasExtent = true;
    _extent[0] = pX;
    _extent[1] = pY;
    _extent[2] = pZ;
}

void LmVolumeAttributes::setSpacing(double pX, double pY, double pZ)
{
    _hasSpacing = true;
    _spacing[0] = pX;
    _spacing[1] = pY;
    _spacing[2] = pZ;
}

std::vector<std::pair<std::string, std::string>> LmVolumeAttributes::toAttributes() const
{
    std::vector<std::pair<std::string, std::string>> attributes;
    if (_hasExtent)
    {
        attributes.emplace_back(_cVolumeExtentAttributeName, std::to_string(_extent[0]) + " " +
                                                                 std::to_string(_extent[1]) + " " +
                                                                 std::to_string(_extent[2]));
    }
    if (_hasSpacing)
    {
        attributes.emplace_back(_cVoxelSpacingAttributeName,
                                formatList({_spacing[0], _spacing[1], _spacing[2]}));
    }
    if (!_valueRanges.empty())
    {
        std::vector<double> bounds;
        for (const std::pair<double, double>& range : _valueRanges)
        {
            bounds.push_back(range.first);
            bounds.push_back(range.second);
        }
        attributes.emplace_back(_cValueRangesAttributeName, formatList(bounds));
    }
    return attributes;
}

bool LmVolumeAttributes::fromAttribute(const std::string& pName, const std::string& pValue)
{
    std::vector<double> values;
    const bool numbers = readList(pValue, values);
    if (pName == _cVolumeExtentAttributeName)
    {
        if (!numbers || values.size() != 3)
        {
            return false;
        }
        for (double value : values)
        {
            if (value < 1 || value > 4294967295.0 || value != std::floor(value))
            {
                return false;
            }
        }
        setExtent(static_cast<unsigned int>(values[0]), static_cast<unsigned int>(values[1]),
                  static_cast<unsigned int>(values[2]));
        return true;
    }
    if (pName == _cVoxelSpacingAttributeName)
    {
        if (!numbers || values.size() != 3 || values[0] <= 0 || values[1] <= 0 || values[2] <= 0)
        {
            return false;
        }
        setSpacing(values[0], values[1], values[2]);
        return true;
    }
    if (pName == _cValueRangesAttributeName)
    {
        if (!numbers || values.empty() || values.size() % 2 != 0)
        {
            return false;
        }
        std::vector<std::pair<double, double>> ranges;
        for (size_t i = 0; i < values.size(); i += 2)
        {
            if (values[i] > values[i + 1])
            {
                return false;
            }
            ranges.emplace_back(values[i], values[i + 1]);
        }
        _valueRanges = ranges;
        return true;
    }
    return false;
}

bool LmVolumeAttributes::read(const std::string& pPath, std::string* pProblem)
{
    *this = LmVolumeAttributes();
    TiXmlDocument document;
    if (!SlUtils::LmXmlFile::load(document, pPath))
    {
        if (pProblem != nullptr)
        {
            *pProblem = "cannot read the model description " + pPath;
        }
        return false;
    }
    const TiXmlElement* model = document.FirstChildElement(LmIReader::_cModelElementName);
    if (model == nullptr)
    {
        if (pProblem != nullptr)
        {
            *pProblem = pPath + " is no model description";
        }
        return false;
    }
    const TiXmlElement* brickData = model->FirstChildElement(LmIReader::_cBrickDataElementName);
    for (const TiXmlAttribute* attribute = brickData != nullptr ? brickData->FirstAttribute() : nullptr;
         attribute != nullptr; attribute = attribute->Next())
    {
        fromAttribute(attribute->Name(), attribute->Value());
    }
    return true;
}

} // namespace SlStructure
