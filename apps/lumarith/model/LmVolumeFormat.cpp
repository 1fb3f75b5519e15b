#include <apps/lumarith/model/LmVolumeFormat.h>

#include <climits>
#include <regex>

namespace LmApp
{

bool parseVoxelType(const std::string& pName, VoxelType& pType)
{
    typedef SlVoxelizer::LmDataTypeHandler Types;
    if (pName == "uint8")
    {
        pType = Types::eUChar;
        return true;
    }
    if (pName == "uint16")
    {
        pType = Types::eUShort;
        return true;
    }
    if (pName == "float32")
    {
        pType = Types::eFloat;
        return true;
    }
    return Types::getTypeFromName(pName, pType);
}

std::string voxelTypeNames()
{
    return "uchar, uchar4, ushort, float, float4 (or uint8, uint16, float32)";
}

LmVolumeName parseVolumeName(const std::string& pPath)
{
    LmVolumeName result;
    const std::string::size_type slash = pPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? pPath : pPath.substr(slash + 1);

    static const std::regex pattern("^(.*)_([0-9]+)x([0-9]+)x([0-9]+)_([A-Za-z0-9]+)\\.raw$");
    std::smatch match;
    // No file name is longer than NAME_MAX, and the matcher recurses once per character of what it is given.
    if (name.size() <= NAME_MAX && std::regex_match(name, match, pattern))
    {
        try
        {
            for (int axis = 0; axis < 3; ++axis)
                result.size[axis] = std::stoull(match[2 + axis].str());
            result.matches = true;
            result.stem = match[1].str();
            result.typeName = match[5].str();
            return result;
        }
        catch (const std::out_of_range&)
        {
            // Digits too long for a size: treat the name as an ordinary one.
        }
    }
    const std::string::size_type dot = name.find_last_of('.');
    result.stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return result;
}

} // namespace LmApp
