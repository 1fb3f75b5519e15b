/*
 * Keeps a working width and height that stay 0 until setResolution replaces both.
 */
#include <Lumarith/SlUtils/LmImageDownscaling.h>

#include <cassert>

namespace SlUtils
{

LmImageDownscaling::LmImageDownscaling() : _width(0), _height(0) {}

LmImageDownscaling::~LmImageDownscaling()
{
    // finalize is not virtual, so a derived class's own version is not reached from here.
    finalize();
}

bool LmImageDownscaling::initialize()
{
    return false;
}

bool LmImageDownscaling::finalize()
{
    return false;
}

void LmImageDownscaling::setResolution(unsigned int pWidth, unsigned int pHeight)
{
    assert(!(pWidth == 0 || pHeight == 0));
    _width = pWidth;
    _height = pHeight;
}

} // namespace SlUtils
