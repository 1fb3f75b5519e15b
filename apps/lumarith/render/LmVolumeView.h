#pragma once
// What a model's volume attributes change in its picture: the box the volume fills where the camera is (its
// extent at the origin of the padded cube, stretched to the proportions of its voxel spacing) and the values
// the transfer function spans (the channel's value range, for ushort and float channels, or the one asked
// for). A model without them is drawn as ever: the unit cube, values as stored.

#include <apps/lumarith/render/LmRayCaster.h>

#include <string>

namespace LmApp
{

class LmVolumeView
{
public:
    LmVolumeView();

    // The attributes of the description pDescription, of a model of pResolution voxels per axis whose first
    // channel has the type named pChannelType. Those it does not carry, or that do not fit the model, keep
    // their defaults.
    void read(const std::string& pDescription, unsigned int pResolution, const std::string& pChannelType);
    // Channel values pLow to pHigh span the transfer function, whatever the model says.
    void setValueRange(double pLow, double pHigh);

    // The unit cube's size along each axis where the camera is.
    const LmVec3& worldScale() const { return _worldScale; }
    // The volume's box there, from the origin, and its centre.
    LmVec3 boxSize() const;
    LmVec3 boxCentre() const;
    // Where the transfer function's [0, 1] lies in the channel's values; low == high when it is [0, 1] of the
    // stored values.
    double valueLow() const { return _low; }
    double valueHigh() const { return _high; }

    // Sets the scene's world scale and value mapping.
    void apply(LmRayCastScene& pScene) const;

private:
    LmVec3 _worldScale;
    LmVec3 _extent; // the volume's share of the padded cube per axis, in (0, 1]
    std::string _channelType;
    double _low;
    double _high;
};

} // namespace LmApp
