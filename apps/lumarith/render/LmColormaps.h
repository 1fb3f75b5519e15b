#pragma once
// The named colormaps of `lumarith render --colormap` and `view`: transfer functions written in the
// transfer-function text format (LmTransferFunctionText), kept here as tables so that the program needs no
// data file to find. "grey" is LmTransferFunctionText's ramp (opacity 0.1 times the value). The others share
// one opacity curve made for shaded pictures of scans and clouds: 0 up to value 0.1 (background, noise
// floor), 0.4 at 0.2, 0.6 at 0.4, 0.9 at 1, linear in between; their colours span the values from 0.1 up.
//
//   grey       dark grey to white
//   bone       blue-grey to white (the default, shaded)
//   hot        red through orange and yellow to white
//   cool-warm  blue through light grey to red, diverging around value 0.6
//   viridis    blue through green to yellow, perceptually uniform (the map from its blue on)

#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <string>
#include <vector>

namespace LmApp
{

class LmColormaps
{
public:
    // The map render and view draw without --transfer or --colormap, and whether they shade by default.
    static std::string defaultName();
    static bool shadedByDefault();
    // The names, in the order of the list above.
    static std::vector<std::string> names();
    // The map's text in the transfer-function format; empty for a name that is not a map.
    static std::string text(const std::string& pName);
    // The map's control points; false with a message naming the maps for a name that is not one.
    static bool points(const std::string& pName, std::vector<LmControlPoint>& pPoints, std::string& pError);
};

} // namespace LmApp
