#pragma once
// The named colormaps of `lumarith render --colormap`: transfer functions written in the transfer-function
// text format (LmTransferFunctionText), kept here as tables so that the program needs no data file to find.
// Every map shares the opacity of the default ramp, 0 at value 0 rising linearly to 0.1 at value 1, so that
// choosing a map changes the colours only; "grey" is the default ramp itself.
//
//   grey       dark grey to white
//   bone       black through blue-grey to white
//   hot        black through red and yellow to white
//   cool-warm  blue through light grey to red, diverging around the middle value
//   viridis    dark purple through blue and green to yellow, perceptually uniform

#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <string>
#include <vector>

namespace LmApp
{

class LmColormaps
{
public:
    // The names, in the order of the list above.
    static std::vector<std::string> names();
    // The map's text in the transfer-function format; empty for a name that is not a map.
    static std::string text(const std::string& pName);
    // The map's control points; false with a message naming the maps for a name that is not one.
    static bool points(const std::string& pName, std::vector<LmControlPoint>& pPoints, std::string& pError);
};

} // namespace LmApp
