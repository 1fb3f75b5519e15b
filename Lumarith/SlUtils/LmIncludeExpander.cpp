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

} // namespace

LmIncludeExpander::LmIncludeExpander(CanOpen pCanOpen, Load pLoad)
    : _canOpen(std::move(pCanOpen)), _load(std::move(pLoad))
{
}

std::string LmIncludeExpander::expand(std::string pSource, const std::string& pPath) const
{
    expand(pSource, pPath, 0, cMaxExpandedSize);
    return pSource;
}

bool LmIncludeExpander::expand(std::string& pSource, const std::string& pPath, unsigned int pDepth,
                               size_t pMaxSize) const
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
        const size_t qs = pSource.find('"', p);
        const size_t qe = qs == npos ? npos : pSource.find('"', qs + 1);
        const size_t ls = pSource.find('<', p);
        const size_t le = ls == npos ? npos : pSource.find('>', ls + 1);
        const size_t eol = pSource.find('\n', p);

        size_t open = npos;
        size_t close = npos;
        bool angleForm = false;
        if (ls < eol && (qs == npos || ls < qs))
        {
            angleForm = true;
            open = ls;
            close = le;
        }
        else if (qs != npos && qs < eol)
        {
            open = qs;
            close = qe;
        }
        // A name must close on the directive's own line.
        if (open == npos || close == npos || (eol != npos && close > eol))
        {
            std::cerr << "manageIncludes : invalid #include directive into \"" << pPath << "\"\n";
            return false;
        }
        const std::string name = pSource.substr(open + 1, close - open - 1);

        if (pDepth >= cMaxIncludeDepth)
        {
            std::cerr << "manageIncludes : include depth limit (" << cMaxIncludeDepth << ") reached at \""
                      << name << "\" into \"" << pPath << "\", the includes may form a cycle\n";
            return false;
        }

        std::string included;
        if (angleForm)
        {
            const char* usedPath = nullptr;
            for (const char* searchPath : cSearchPaths)
            {
                if (_canOpen(searchPath + name))
                {
                    usedPath = searchPath;
                    break;
                }
            }
            if (usedPath == nullptr)
            {
                std::cerr << "manageIncludes : Unable to find included file \"" << name
                          << "\" in system paths.\n";
                return false;
            }
            included = _load(usedPath + name);
        }
        else
        {
            const size_t slash = pPath.rfind('/');
            const std::string directory = slash == npos ? std::string() : pPath.substr(0, slash + 1);
            included = _load(directory + name);
        }

        const long ownPosition = static_cast<long>(p) - shift;
        const std::string opening = "\n#line 0\n";
        const std::string closing = lineMarker(ownLinesBefore(ownText, static_cast<size_t>(ownPosition)));
        // Room left for the included text once the directive is replaced, and one character
        // more for the line break that is removed from its end.
        const size_t kept = pSource.size() - (close + 1 - p) + opening.size() + closing.size();
        const size_t room = pMaxSize >= kept ? pMaxSize - kept + 1 : 0;
        if (included.size() > room)
        {
            std::cerr << "manageIncludes : expansion size limit (" << cMaxExpandedSize
                      << " characters) reached at \"" << name << "\" into \"" << pPath << "\"\n";
            return false;
        }

        // Nested names resolve against the outermost file's directory, as pPath is passed on.
        const bool complete = expand(included, pPath, pDepth + 1, room);
        if (!included.empty())
        {
            included.pop_back();
        }
        const std::string inserted = opening + included + closing;
        pSource = pSource.substr(0, p) + inserted + pSource.substr(close + 1);
        shift += static_cast<long>(inserted.size()) - static_cast<long>(close + 1 - p);
        if (!complete)
        {
            return false;
        }
    }
    return true;
}

} // namespace SlUtils
