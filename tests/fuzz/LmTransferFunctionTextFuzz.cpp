// The transfer-function files of lumarith render: the input is the text of a file. What the parser takes
// holds control points inside [0, 1] with rising values, written back out it parses to the same points,
// and its table starts and ends at the end points and stays between the points' components. What it
// refuses leaves the caller's points alone and says where; reading the text from a file gives the same.

#include <tests/fuzz/LmFuzzSupport.h>

#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using LmApp::LmControlPoint;
using LmApp::LmTransferFunctionText;

float component(const LmControlPoint& pPoint, int pIndex)
{
    const float values[5] = {pPoint.value, pPoint.colour.x, pPoint.colour.y, pPoint.colour.z,
                             pPoint.colour.w};
    return values[pIndex];
}

// Bit for bit, field by field (the record has padding).
bool samePoints(const std::vector<LmControlPoint>& pA, const std::vector<LmControlPoint>& pB)
{
    if (pA.size() != pB.size())
    {
        return false;
    }
    for (size_t i = 0; i < pA.size(); ++i)
    {
        for (int c = 0; c < 5; ++c)
        {
            const float a = component(pA[i], c);
            const float b = component(pB[i], c);
            if (std::memcmp(&a, &b, sizeof(float)) != 0)
            {
                return false;
            }
        }
    }
    return true;
}

void checkPoints(const std::vector<LmControlPoint>& pPoints)
{
    LmFuzz::check(!pPoints.empty(), "a parsed function has a control point");
    for (size_t i = 0; i < pPoints.size(); ++i)
    {
        for (int c = 0; c < 5; ++c)
        {
            const float value = component(pPoints[i], c);
            LmFuzz::check(std::isfinite(value) && value >= 0.0f && value <= 1.0f,
                          "every number is in [0, 1]");
        }
        LmFuzz::check(i == 0 || pPoints[i].value > pPoints[i - 1].value, "values rise strictly");
    }
}

// Every number written with all the digits of its float parses back to that float.
void checkRoundTrip(const std::vector<LmControlPoint>& pPoints)
{
    std::string text = "# value r g b a\n";
    for (const LmControlPoint& point : pPoints)
    {
        for (int c = 0; c < 5; ++c)
        {
            char number[40];
            std::snprintf(number, sizeof(number), c == 0 ? "%.17g" : ", %.17g", double(component(point, c)));
            text += number;
        }
        text += '\n';
    }
    std::vector<LmControlPoint> again;
    std::string error;
    LmFuzz::check(LmTransferFunctionText::parse(text, again, error), "the points written out parse");
    LmFuzz::check(samePoints(again, pPoints), "the points written out parse to the same points");
}

void checkTable(const std::vector<LmControlPoint>& pPoints, unsigned int pCount)
{
    std::vector<float4> table(pCount);
    LmTransferFunctionText::tabulate(pPoints, table.data(), pCount);
    const auto same = [](const float4& pA, const float4& pB)
    { return std::memcmp(&pA, &pB, sizeof(float4)) == 0; };
    LmFuzz::check(same(table.front(), pPoints.front().colour), "entry 0 is the first point's colour");
    LmFuzz::check(same(table.back(), pPoints.back().colour), "the last entry is the last point's colour");
    for (int c = 1; c < 5; ++c)
    {
        float low = 1.0f;
        float high = 0.0f;
        for (const LmControlPoint& point : pPoints)
        {
            low = std::min(low, component(point, c));
            high = std::max(high, component(point, c));
        }
        for (const float4& entry : table)
        {
            const float values[4] = {entry.x, entry.y, entry.z, entry.w};
            // Linear interpolation in float may step past an end point by a rounding error.
            const float slack = 1e-6f;
            LmFuzz::check(values[c - 1] >= low - slack && values[c - 1] <= high + slack,
                          "every entry lies between the points");
        }
    }
}

// "line N: reason" with N a line of the text, or a reason about the whole text.
void checkError(const std::string& pText, const std::string& pError)
{
    LmFuzz::check(!pError.empty(), "a refusal says why");
    if (pError.rfind("line ", 0) != 0)
    {
        return;
    }
    const unsigned long number = std::strtoul(pError.c_str() + 5, nullptr, 10);
    const size_t lines = static_cast<size_t>(std::count(pText.begin(), pText.end(), '\n')) +
                         (pText.empty() || pText.back() == '\n' ? 0 : 1);
    LmFuzz::check(number >= 1 && number <= lines, "the line of a refusal is a line of the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), pSize);
    const std::vector<LmControlPoint> sentinel = {{0.25f, {0.5f, 0.5f, 0.5f, 0.5f}}};
    std::vector<LmControlPoint> points = sentinel;
    std::string error;
    const bool parsed = LmTransferFunctionText::parse(text, points, error);
    if (parsed)
    {
        checkPoints(points);
        checkRoundTrip(points);
        for (unsigned int count : {2u, 3u, 1024u})
        {
            checkTable(points, count);
        }
    }
    else
    {
        LmFuzz::check(samePoints(points, sentinel), "a refused text leaves the caller's points alone");
        checkError(text, error);
    }

    static const std::string path = LmFuzz::scratchFile("transfer.txt");
    LmFuzz::writeFile(path, text);
    std::vector<LmControlPoint> read = sentinel;
    std::string readError;
    const bool fromFile = LmTransferFunctionText::read(path, read, readError);
    LmFuzz::check(fromFile == parsed, "a file is taken exactly when its text is");
    LmFuzz::check(samePoints(read, parsed ? points : sentinel), "a file gives the points of its text");
    if (!fromFile)
    {
        LmFuzz::check(readError.rfind(path + ":", 0) == 0, "a refused file is named");
        if (error.rfind("line ", 0) == 0)
        {
            LmFuzz::check(readError == path + ":" + error.substr(5), "a refused line is FILE:N");
        }
    }
    return 0;
}
