#pragma once
// Version queries about the Lumarith library; every operation is static.

#include <Lumarith/LumarithExport.h>

#include <string>

namespace SlCore
{

class LUMARITH_EXPORT LmVersion
{
public:
    static unsigned int getMajor();
    static unsigned int getMinor();
    static unsigned int getPatch();

    // The version as "major.minor.patch", built once and then served from a cache.
    static std::string getVersion();

    // Whether this library is at least the given version.
    static bool isAtLeast(unsigned int pMajor, unsigned int pMinor, unsigned int pPatch);

    // No feature names are defined yet, so every query answers false.
    static bool hasFeature(const std::string& pName);

    // The class holds no state, so there is nothing to copy.
    LmVersion& operator=(const LmVersion&);
};

} // namespace SlCore
