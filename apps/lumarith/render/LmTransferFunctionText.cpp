#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <cuda_runtime.h> // make_float4

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace LmApp
{
namespace
{

// The largest transfer file taken: far more control points than a table can show.
const long long cMaxFileBytes = 1 << 20;

bool parseNumber(const std::string& pField, float& pValue)
{
    const char* begin = pField.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    pValue = static_cast<float>(value);
    return true;
}

} // namespace

std::vector<LmControlPoint> LmTransferFunctionText::defaultRamp()
{
    return {{0.0f, make_float4(0.3f, 0.3f, 0.3f, 0.0f)}, {1.0f, make_float4(1.0f, 1.0f, 1.0f, 0.1f)}};
}

bool LmTransferFunctionText::parse(const std::string& pText, std::vector<LmControlPoint>& pPoints,
                                   std::string& pError)
{
    static const char* const cNames[5] = {"value", "r", "g", "b", "a"};
    std::vector<LmControlPoint> points;
    std::istringstream lines(pText);
    std::string line;
    for (unsigned int number = 1; std::getline(lines, line); ++number)
    {
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.find('\0') != std::string::npos)
        {
            pError = where + "holds a NUL byte, which is no text";
            return false;
        }
        line = line.substr(0, line.find('#'));
        for (char& c : line)
            if (c == ',' || c == '\t' || c == '\r')
                c = ' ';
        std::istringstream fields(line);
        std::vector<std::string> texts;
        for (std::string field; fields >> field;)
            texts.push_back(field);
        if (texts.empty())
            continue;
        if (texts.size() != 5)
        {
            pError = where + "expected 5 numbers (value r g b a), found " + std::to_string(texts.size()) +
                     " field" + (texts.size() == 1 ? "" : "s");
            return false;
        }
        float numbers[5];
        for (int i = 0; i < 5; ++i)
        {
            if (!parseNumber(texts[i], numbers[i]))
            {
                pError = where + cNames[i] + " '" + texts[i] + "' is not a number";
                return false;
            }
            if (numbers[i] < 0.0f || numbers[i] > 1.0f)
            {
                pError = where + cNames[i] + " " + texts[i] + " is outside [0, 1]";
                return false;
            }
        }
        if (!points.empty() && numbers[0] <= points.back().value)
        {
            pError = where + "value " + texts[0] + " is not above the value of the point before it";
            return false;
        }
        points.push_back({numbers[0], make_float4(numbers[1], numbers[2], numbers[3], numbers[4])});
    }
    if (points.empty())
    {
        pError = "no control point (each line holds value r g b a)";
        return false;
    }
    pPoints = points;
    return true;
}

bool LmTransferFunctionText::read(const std::string& pPath, std::vector<LmControlPoint>& pPoints,
                                  std::string& pError)
{
    const long long size = regularFileSize(pPath);
    if (size < 0)
    {
        pError = pPath + ": " + (pathExists(pPath) ? "not a regular file" : "no such file");
        return false;
    }
    if (size > cMaxFileBytes)
    {
        pError = pPath + ": " + std::to_string(size) +
                 " bytes is too large for a transfer function (at most " + std::to_string(cMaxFileBytes) +
                 ")";
        return false;
    }
    std::ifstream file(pPath, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (file && file.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<size_t>(file.gcount()));
    if (!file.is_open() || file.bad())
    {
        pError = pPath + ": cannot read: " + errorText();
        return false;
    }
    std::string error;
    if (!parse(text, pPoints, error))
    {
        // "line N: reason" becomes "FILE:N: reason", the form editors jump to.
        pError = error.rfind("line ", 0) == 0 ? pPath + ":" + error.substr(5) : pPath + ": " + error;
        return false;
    }
    return true;
}

void LmTransferFunctionText::tabulate(const std::vector<LmControlPoint>& pPoints, float4* pTable,
                                      unsigned int pCount)
{
    size_t segment = 0;
    for (unsigned int i = 0; i < pCount; ++i)
    {
        const float value = static_cast<float>(i) / static_cast<float>(pCount - 1);
        while (segment + 1 < pPoints.size() && pPoints[segment + 1].value <= value)
            ++segment;
        const LmControlPoint& low = pPoints[segment];
        if (value <= low.value || segment + 1 == pPoints.size())
        {
            pTable[i] = low.colour;
            continue;
        }
        const LmControlPoint& high = pPoints[segment + 1];
        const float t = (value - low.value) / (high.value - low.value);
        pTable[i] = make_float4(low.colour.x + t * (high.colour.x - low.colour.x),
                                low.colour.y + t * (high.colour.y - low.colour.y),
                                low.colour.z + t * (high.colour.z - low.colour.z),
                                low.colour.w + t * (high.colour.w - low.colour.w));
    }
}

} // namespace LmApp
