#include <apps/lumarith/render/LmColormaps.h>

namespace LmApp
{
namespace
{

struct LmColormap
{
    const char* name;
    const char* text;
};

// value r g b a. grey is LmTransferFunctionText's ramp, opacity 0.1 times the value. The other maps share one
// opacity curve: clear up to 0.1, where the background and the noise floor of a scan lie, then steep to 0.4
// at 0.2, so that the first structure a ray meets stops most of it (and the ray with it) and its gradient
// reads as a surface; 0.6 at 0.4, 0.9 at 1. Their colours run over the values that show, from 0.1 up,
// beginning with a shade light enough for the shading to draw on.
const LmColormap cColormaps[] = {
    {"grey", "# grey: dark grey to white, opacity 0.1 times the value\n"
             "0     0.3    0.3    0.3    0\n"
             "1     1      1      1      0.1\n"},
    {"bone", "# bone: blue-grey to white\n"
             "0     0      0      0      0\n"
             "0.1   0.42   0.42   0.54   0\n"
             "0.2   0.5    0.54   0.62   0.4\n"
             "0.4   0.66   0.78   0.78   0.6\n"
             "1     1      1      1      0.9\n"},
    {"hot", "# hot: red through orange and yellow to white\n"
            "0     0.042  0      0      0\n"
            "0.1   0.6    0      0      0\n"
            "0.2   0.85   0.15   0      0.4\n"
            "0.4   1      0.5    0      0.6\n"
            "0.7   1      1      0.2    0.75\n"
            "1     1      1      1      0.9\n"},
    {"cool-warm", "# cool-warm: blue through light grey to red, diverging around 0.6\n"
                  "0     0.23   0.299  0.754  0\n"
                  "0.1   0.23   0.299  0.754  0\n"
                  "0.2   0.337  0.429  0.835  0.4\n"
                  "0.4   0.552  0.69   0.996  0.6\n"
                  "0.6   0.865  0.865  0.865  0.7\n"
                  "0.8   0.958  0.604  0.482  0.8\n"
                  "1     0.706  0.016  0.15   0.9\n"},
    {"viridis", "# viridis from its blue: blue through green to yellow, perceptually uniform\n"
                "0     0.254  0.265  0.53   0\n"
                "0.1   0.254  0.265  0.53   0\n"
                "0.2   0.223  0.336  0.545  0.4\n"
                "0.25  0.207  0.372  0.553  0.45\n"
                "0.4   0.164  0.471  0.558  0.6\n"
                "0.55  0.128  0.567  0.551  0.675\n"
                "0.7   0.135  0.659  0.518  0.75\n"
                "0.85  0.478  0.821  0.318  0.825\n"
                "1     0.993  0.906  0.144  0.9\n"},
};

} // namespace

std::string LmColormaps::defaultName()
{
    return "bone";
}

bool LmColormaps::shadedByDefault()
{
    return true;
}

std::vector<std::string> LmColormaps::names()
{
    std::vector<std::string> list;
    for (const LmColormap& map : cColormaps)
        list.push_back(map.name);
    return list;
}

std::string LmColormaps::text(const std::string& pName)
{
    for (const LmColormap& map : cColormaps)
        if (pName == map.name)
            return map.text;
    return std::string();
}

bool LmColormaps::points(const std::string& pName, std::vector<LmControlPoint>& pPoints, std::string& pError)
{
    const std::string mapText = text(pName);
    if (mapText.empty())
    {
        std::string list;
        for (const std::string& name : names())
            list += (list.empty() ? "" : ", ") + name;
        pError = "--colormap " + pName + " is not a colormap (" + list + ")";
        return false;
    }
    return LmTransferFunctionText::parse(mapText, pPoints, pError);
}

} // namespace LmApp
