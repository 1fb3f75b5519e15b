#include <Lumarith/SlUtils/LmIncludeExpander.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace SlUtils
{

namespace
{

const char cDirective[] = "#include";
// Angle-form names are looked up relative to the current directory.
const char* const cSearchPaths[] = {"./"};

std::string lineMarker(long pLine)
{
    char marker[32];
    std::snprintf(marker, sizeof(marker), "\n#line %ld\n", pLine);
    return marker;
}

bool isCommentedOut(const std::string& pSource, size_t pPosition)
{
    return pPosition >= 2 && pSource.compare(pPosition - 2, 2, "//") == 0;
}

// Line breaks of the file's own text before pEnd, not counting one at position 0.
long ownLinesBefore(const std::string& pOwnText, size_t pEnd)
{
    if (pEnd <= 1)
    {
        return 0;
    }
    return static_cast<long>(
        std::count(pOwnText.begin() + 1, pOwnText.begin() + static_cast<long>(pEnd), '\n'));
}

// Where the name of an "#include" directive at position start lies: between open and close.
struct Directive
{
    size_t start;
    size_t open;
    size_t close;
    bool angleForm;
};

// Finds the name of the directive at pStart; false when no quoted or angle-bracketed name closes on the
// directive's own line.
bool parseDirective(const std::string& pSource, size_t pStart, Directive& pDirective)
{
    const size_t npos = std::string::npos;
    const size_t qs = pSource.find('"', pStart);
    const size_t qe = qs == npos ? npos : pSource.find('"', qs + 1);
    const size_t ls = pSource.find('<', pStart);
    const size_t le = ls == npos ? npos : pSource.find('>', ls + 1);
    const size_t eol = pSource.find('\n', pStart);

    pDirective = {pStart, npos, npos, false};
    if (ls < eol && (qs == npos || ls < qs))
    {
        pDirective.angleForm = true;
        pDirective.open = ls;
        pDirective.close = le;
    }
    else if (qs != npos && qs < eol)
    {
        pDirective.open = qs;
        pDirective.close = qe;
    }
    return pDirective.open != npos && pDirective.close != npos && (eol == npos || pDirective.close <= eol);
}

// The text of the named file: an angle-form name is searched in the search paths, a quoted one is taken
// relative to the directory of pPath. False (reported) when an angle-form name is found nowhere.
bool loadIncluded(const LmIncludeExpander::CanOpen& pCanOpen, const LmIncludeExpander::Load& pLoad,
                  const std::string& pName, bool pAngleForm, const std::string& pPath, std::string& pText)
{
    if (!pAngleForm)
    {
        const size_t slash = pPath.rfind('/');
        pText = pLoad((slash == std::string::npos ? std::string() : pPath.substr(0, slash + 1)) + pName);
        return true;
    }
    for (const char* searchPath : cSearchPaths)
    {
        if (pCanOpen(searchPath + pName))
        {
            pText = pLoad(searchPath + pName);
            return true;
        }
    }
    std::cerr << "manageIncludes : Unable to find included file \"" << pName << "\" in system paths.\n";
    return false;
}

// Replaces the directive from pStart to pClose by the included text (without its last line end) between
// line markers, the second giving back the including file's own line pOwnLine; returns the length inserted.
size_t splice(std::string& pSource, size_t pStart, size_t pClose, std::string pIncluded, long pOwnLine)
{
    if (!pIncluded.empty())
    {
        pIncluded.pop_back();
    }
    const std::string inserted = "\n#line 0\n" + pIncluded + lineMarker(pOwnLine);
    pSource = pSource.substr(0, pStart) + inserted + pSource.substr(pClose + 1);
    return inserted.size();
}

} // namespace

LmIncludeExpander::LmIncludeExpander(CanOpen pCanOpen, Load pLoad)
    : _canOpen(std::move(pCanOpen)), _load(std::move(pLoad))
{
}

std::string LmIncludeExpander::expand(std::string pSource, const std::string& pPath) const
{
    expand(pSource, pPath, 0);
    return pSource;
}

bool LmIncludeExpander::expand(std::string& pSource, const std::string& pPath, unsigned int pDepth) const
{
    const std::string ownText = pSource;
    // Length the expansions so far added before the scan position, to map it back to ownText.
    long shift = 0;
    const size_t npos = std::string::npos;

    for (size_t p = pSource.find(cDirective); p != npos; p = pSource.find(cDirective, p + 1))
    {
        if (isCommentedOut(pSource, p))
        {
            continue;
        }
        Directive directive;
        if (!parseDirective(pSource, p, directive))
        {
            std::cerr << "manageIncludes : invalid #include directive into \"" << pPath << "\"\n";
            return false;
        }
        const size_t close = directive.close;
        const std::string name = pSource.substr(directive.open + 1, close - directive.open - 1);

        if (pDepth >= cMaxIncludeDepth)
        {
            std::cerr << "manageIncludes : include depth limit (" << cMaxIncludeDepth << ") reached at \""
                      << name << "\" into \"" << pPath << "\", the includes may form a cycle\n";
            return false;
        }

        std::string included;
        if (!loadIncluded(_canOpen, _load, name, directive.angleForm, pPath, included))
        {
            return false;
        }

        // Nested names resolve against the outermost file's directory, as pPath is passed on.
        const bool complete = expand(included, pPath, pDepth + 1);
        const long ownLine = ownLinesBefore(ownText, static_cast<size_t>(static_cast<long>(p) - shift));
        const size_t inserted = splice(pSource, p, close, included, ownLine);
        shift += static_cast<long>(inserted) - static_cast<long>(close + 1 - p);
        if (!complete)
        {
            return false;
        }
    }
    return true;
}

} // namespace SlUtils
