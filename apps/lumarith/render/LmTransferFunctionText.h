#pragma once
// The text format of transfer functions: control points that map a voxel value to a colour and opacity.
//
//   # value  r    g    b    a        comments run from '#' to the end of the line
//   0.0      0.5  0.5  0.5  0.0
//   0.4      1.0  0.6  0.2  0.05     fields are separated by white space or commas
//   1.0      1.0  1.0  1.0  0.3
//
// One control point per line, five numbers each, all in [0, 1]; values strictly increasing. Between two
// points the colour and opacity are interpolated linearly; below the first point and above the last they
// stay at that point's. The value is the voxel value scaled to [0, 1] (uchar / 255, ushort / 65535, float
// as it is; the last component of four-component types). The opacity a is that of a slab one voxel of the
// model's finest level thick.

#include <vector_types.h>

#include <string>
#include <vector>

namespace LmApp
{

struct LmControlPoint
{
    float value;
    float4 colour; // r, g, b, a
};

class LmTransferFunctionText
{
public:
    // Grey to white, opacity rising with the value; value 0 is fully transparent.
    static std::vector<LmControlPoint> defaultRamp();

    // Parses the text; on failure pError is "line N: reason".
    static bool parse(const std::string& pText, std::vector<LmControlPoint>& pPoints, std::string& pError);
    // Reads and parses a file; on failure pError is "FILE: reason" or "FILE:N: reason".
    static bool read(const std::string& pPath, std::vector<LmControlPoint>& pPoints, std::string& pError);

    // Fills pCount entries (at least 2); entry i holds the function at value i / (pCount - 1), so that
    // values 0 and 1 are entries of their own.
    static void tabulate(const std::vector<LmControlPoint>& pPoints, float4* pTable, unsigned int pCount);
};

} // namespace LmApp
