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

// value r g b a; the opacity column is the default ramp's, 0.1 times the value.
const LmColormap cColormaps[] = {
    {"grey", "# grey: the default ramp\n"
             "0     0.3    0.3    0.3    0\n"
             "1     1      1      1      0.1\n"},
    {"bone", "# bone\n"
             "0     0      0      0      0\n"
             "0.375 0.319  0.319  0.444  0.0375\n"
             "0.75  0.652  0.777  0.777  0.075\n"
             "1     1      1      1      0.1\n"},
    {"hot", "# hot\n"
            "0     0.042  0      0      0\n"
            "0.365 1      0      0      0.0365\n"
            "0.746 1      1      0      0.0746\n"
            "1     1      1      1      0.1\n"},
    {"cool-warm", "# cool-warm\n"
                  "0     0.230  0.299  0.754  0\n"
                  "0.25  0.552  0.690  0.996  0.025\n"
                  "0.5   0.865  0.865  0.865  0.05\n"
                  "0.75  0.958  0.604  0.482  0.075\n"
                  "1     0.706  0.016  0.150  0.1\n"},
    {"viridis", "# viridis\n"
                "0     0.267  0.005  0.329  0\n"
                "0.125 0.283  0.141  0.458  0.0125\n"
                "0.25  0.254  0.265  0.530  0.025\n"
                "0.375 0.207  0.372  0.553  0.0375\n"
                "0.5   0.164  0.471  0.558  0.05\n"
                "0.625 0.128  0.567  0.551  0.0625\n"
                "0.75  0.135  0.659  0.518  0.075\n"
                "0.875 0.478  0.821  0.318  0.0875\n"
                "1     0.993  0.906  0.144  0.1\n"},
};

} // namespace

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
