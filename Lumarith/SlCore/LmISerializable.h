#pragma once
// Common base of the engine's parts that can save themselves to and restore themselves
// from a stream.

#include <Lumarith/LumarithExport.h>

#include <istream>
#include <ostream>

namespace SlCore
{

class LUMARITH_EXPORT LmISerializable
{
public:
    virtual ~LmISerializable();

    // Derived classes must say how they are saved and restored; the empty bodies here
    // may be called by an override that has nothing of its base to write or read.
    virtual void write(std::ostream& pStream) const = 0;
    virtual void read(std::istream& pStream) = 0;

protected:
    LmISerializable();
};

} // namespace SlCore
