#include <Lumarith/SlCore/LmVersion.h>

#include <sstream>

namespace SlCore
{

namespace
{
const unsigned int cMajor = 1;
const unsigned int cMinor = 0;
const unsigned int cPatch = 0;
} // namespace

unsigned int LmVersion::getMajor()
{
    return cMajor;
}

unsigned int LmVersion::getMinor()
{
    return cMinor;
}

unsigned int LmVersion::getPatch()
{
    return cPatch;
}

std::string LmVersion::getVersion()
{
    static std::string sVersion;
    if (sVersion.empty())
    {
        std::ostringstream text;
        text << cMajor << "." << cMinor << "." << cPatch;
        sVersion = text.str();
    }
    return sVersion;
}

bool LmVersion::isAtLeast(unsigned int pMajor, unsigned int pMinor, unsigned int pPatch)
{
    if (pMajor > cMajor)
    {
        return false;
    }
    if (pMajor < cMajor)
    {
        return true;
    }
    if (pMinor > cMinor)
    {
        return false;
    }
    if (pMinor < cMinor)
    {
        return true;
    }
    return pPatch <= cPatch;
}

bool LmVersion::hasFeature(const std::string& /*pName*/)
{
    return false;
}

LmVersion& LmVersion::operator=(const LmVersion&)
{
    return *this;
}

} // namespace SlCore
