#pragma once
// The width and height at which a renderer works when it renders at reduced size.

#include <Lumarith/LumarithExport.h>

namespace SlUtils
{

class LUMARITH_EXPORT LmImageDownscaling
{
public:
    LmImageDownscaling();
    virtual ~LmImageDownscaling();

    // Nothing to create or release: both return false.
    bool initialize();
    bool finalize();

    unsigned int getWidth() const { return _width; }
    unsigned int getHeight() const { return _height; }

    // Both values must be non-zero; they are stored as given.
    void setResolution(unsigned int pWidth, unsigned int pHeight);

protected:
    unsigned int _width;
    unsigned int _height;
};

} // namespace SlUtils
