#pragma once
// What a model keeps of the volume it was made from, beyond its levels and channels: the volume's extent at
// the origin of the padded power-of-two cube, the physical spacing of its voxels and each channel's value
// range. They are extra attributes of the description's BrickData element, which the model reader passes
// over without a word, so every reader still reads every description; renderers read them here.

#include <Lumarith/LumarithExport.h>

#include <string>
#include <utility>
#include <vector>

namespace SlStructure
{

class LUMARITH_EXPORT LmVolumeAttributes
{
public:
    // volumeExtent="X Y Z", voxelSpacing="SX SY SZ", valueRanges="MIN0 MAX0 MIN1 MAX1..." (channel order).
    static const char* const _cVolumeExtentAttributeName;
    static const char* const _cVoxelSpacingAttributeName;
    static const char* const _cValueRangesAttributeName;

    LmVolumeAttributes();

    bool hasExtent() const { return _hasExtent; }
    const unsigned int* getExtent() const { return _extent; }
    void setExtent(unsigned int pX, unsigned int pY, unsigned int pZ);

    bool hasSpacing() const { return _hasSpacing; }
    const double* getSpacing() const { return _spacing; }
    void setSpacing(double pX, double pY, double pZ);

    // Smallest and largest component value of each channel, in channel order.
    const std::vector<std::pair<double, double>>& getValueRanges() const { return _valueRanges; }
    void setValueRanges(const std::vector<std::pair<double, double>>& pRanges) { _valueRanges = pRanges; }

    // None is set.
    bool isEmpty() const { return !_hasExtent && !_hasSpacing && _valueRanges.empty(); }

    // The attributes set, names and values, in the order a description carries them.
    std::vector<std::pair<std::string, std::string>> toAttributes() const;
    // Takes one attribute of BrickData: false when its name is none of these, or its value does not read as
    // one (the attribute is then left unset).
    bool fromAttribute(const std::string& pName, const std::string& pValue);

    // The attributes of the model description at pPath; those it does not carry stay unset. False, with the
    // reason in pProblem, when the file is no XML document with a Model element.
    bool read(const std::string& pPath, std::string* pProblem = nullptr);

private:
    bool _hasExtent;
    unsigned int _extent[3];
    bool _hasSpacing;
    double _spacing[3];
    std::vector<std::pair<double, double>> _valueRanges;
};

} // namespace SlStructure
