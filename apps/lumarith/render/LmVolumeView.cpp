#include <apps/lumarith/render/LmVolumeView.h>

#include <Lumarith/SlStructure/LmVolumeAttributes.h>

#include <algorithm>

namespace LmApp
{

namespace
{
// The stored value a sample of 1 stands for: 8- and 16-bit voxels are sampled scaled to [0, 1].
double unitOf(const std::string& pChannelType)
{
    if (pChannelType == "uchar" || pChannelType == "uchar4")
        return 255.0;
    if (pChannelType == "ushort")
        return 65535.0;
    return 1.0;
}
} // namespace

LmVolumeView::LmVolumeView() : _worldScale{1.0f, 1.0f, 1.0f}, _extent{1.0f, 1.0f, 1.0f}, _low(0.0), _high(0.0)
{
}

void LmVolumeView::read(const std::string& pDescription, unsigned int pResolution,
                        const std::string& pChannelType)
{
    _channelType = pChannelType;
    SlStructure::LmVolumeAttributes attributes;
    if (!attributes.read(pDescription))
        return;
    if (attributes.hasExtent() && pResolution > 0)
    {
        const unsigned int* extent = attributes.getExtent();
        if (extent[0] <= pResolution && extent[1] <= pResolution && extent[2] <= pResolution)
            _extent = {static_cast<float>(extent[0]) / static_cast<float>(pResolution),
                       static_cast<float>(extent[1]) / static_cast<float>(pResolution),
                       static_cast<float>(extent[2]) / static_cast<float>(pResolution)};
    }
    if (attributes.hasSpacing())
    {
        // The largest spacing keeps its axis at the cube's size; the others shrink by their share of it.
        const double* spacing = attributes.getSpacing();
        const double largest = std::max({spacing[0], spacing[1], spacing[2]});
        _worldScale = {static_cast<float>(spacing[0] / largest), static_cast<float>(spacing[1] / largest),
                       static_cast<float>(spacing[2] / largest)};
    }
    // The range spans the table for channels whose values fill no fixed scale.
    if (!attributes.getValueRanges().empty() && (pChannelType == "ushort" || pChannelType == "float"))
    {
        const std::pair<double, double>& range = attributes.getValueRanges().front();
        if (range.first < range.second)
        {
            _low = range.first;
            _high = range.second;
        }
    }
}

void LmVolumeView::setValueRange(double pLow, double pHigh)
{
    _low = pLow;
    _high = pHigh;
}

LmVec3 LmVolumeView::boxSize() const
{
    return {_extent.x * _worldScale.x, _extent.y * _worldScale.y, _extent.z * _worldScale.z};
}

LmVec3 LmVolumeView::boxCentre() const
{
    const LmVec3 box = boxSize();
    return {0.5f * box.x, 0.5f * box.y, 0.5f * box.z};
}

void LmVolumeView::apply(LmRayCastScene& pScene) const
{
    pScene.worldScale = _worldScale;
    if (_low < _high)
    {
        // (sample × unit − low) / (high − low)
        const double span = _high - _low;
        pScene.valueScale = static_cast<float>(unitOf(_channelType) / span);
        pScene.valueOffset = static_cast<float>(-_low / span);
    }
}

} // namespace LmApp
