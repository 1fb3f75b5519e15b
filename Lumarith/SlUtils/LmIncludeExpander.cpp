#include <Lumarith/SlUtils/LmIncludeExpander.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string_view>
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

// Where the name of a directive lies in the text.
struct Directive
{
    size_t open = std::string::npos;
    size_t close = std::string::npos;
    bool angleForm = false;
};

// The delimiters of the directive at pPosition, looked for on its own line only, where its name
// must close: the angle form when a '<' comes before any double quote, else the quote form.
bool parseDirective(const std::string& pText, size_t pPosition, Directive& pDirective)
{
    const size_t eol = pText.find('\n', pPosition);
    const std::string_view line(pText.data() + pPosition,
                                (eol == std::string::npos ? pText.size() : eol) - pPosition);
    const size_t npos = std::string_view::npos;
    const size_t quote = line.find('"');
    const size_t less = line.find('<');
    size_t open = npos;
    size_t close = npos;
    pDirective.angleForm = less != npos && (quote == npos || less < quote);
    if (pDirective.angleForm)
    {
        open = less;
        close = line.find('>', less + 1);
    }
    else if (quote != npos)
    {
        open = quote;
        close = line.find('"', quote + 1);
    }
    if (open == npos || close == npos)
    {
        return false;
    }
    pDirective.open = pPosition + open;
    pDirective.close = pPosition + close;
    return true;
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

bool isCommentedOut(const std::string& pSource, size_t pPosition)
{
    return pPosition >= 2 && pSource.compare(pPosition - 2, 2, "//") == 0;
}

// Line breaks of a file's own text before a position, not counting one at position 0, counted
// on from the previous directive so that a file is read once.
class LineCounter
{
public:
    explicit LineCounter(const std::string& pText) : _text(pText) {}
    long linesBefore(size_t pPosition)
    {
        if (pPosition > _counted)
        {
            _lines += std::count(_text.begin() + static_cast<long>(_counted),
                                 _text.begin() + static_cast<long>(pPosition), '\n');
            _counted = pPosition;
        }
        return static_cast<long>(_lines);
    }

private:
    const std::string& _text;
    size_t _counted = 1;
    std::ptrdiff_t _lines = 0;
};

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
    // The result is built in one pass: the file's own text up to each directive, then its expansion.
    const std::string ownText = std::move(pSource);
    std::string& expanded = pSource;
    expanded.clear();
    size_t copied = 0;
    bool complete = true;
    LineCounter lines(ownText);

    for (size_t p = ownText.find(cDirective); p != std::string::npos;)
    {
        if (isCommentedOut(ownText, p))
        {
            p = ownText.find(cDirective, p + 1);
            continue;
        }
        Directive directive;
        if (!parseDirective(ownText, p, directive))
        {
            std::cerr << "manageIncludes : invalid #include directive into \"" << pPath << "\"\n";
            complete = false;
            break;
        }
        const std::string name = ownText.substr(directive.open + 1, directive.close - directive.open - 1);
        if (pDepth >= cMaxIncludeDepth)
        {
            std::cerr << "manageIncludes : include depth limit (" << cMaxIncludeDepth << ") reached at \""
                      << name << "\" into \"" << pPath << "\", the includes may form a cycle\n";
            complete = false;
            break;
        }
        std::string included;
        if (!loadIncluded(_canOpen, _load, name, directive.angleForm, pPath, included))
        {
            complete = false;
            break;
        }

        const std::string opening = "\n#line 0\n";
        const std::string closing = lineMarker(lines.linesBefore(p));
        // Room left for the included text once the directive is replaced, and one character
        // more for the line break that is removed from its end.
        const size_t kept = expanded.size() + (p - copied) + (ownText.size() - directive.close - 1) +
                            opening.size() + closing.size();
        const size_t room = pMaxSize >= kept ? pMaxSize - kept + 1 : 0;
        if (included.size() > room)
        {
            std::cerr << "manageIncludes : expansion size limit (" << cMaxExpandedSize
                      << " characters) reached at \"" << name << "\" into \"" << pPath << "\"\n";
            complete = false;
            break;
        }

        // Nested names resolve against the outermost file's directory, as pPath is passed on.
        complete = expand(included, pPath, pDepth + 1, room);
        if (!included.empty())
        {
            included.pop_back();
        }
        expanded.append(ownText, copied, p - copied);
        expanded += opening;
        expanded += included;
        expanded += closing;
        copied = directive.close + 1;
        if (!complete)
        {
            break;
        }
        // The directive's own text, its name included, is gone from the result.
        p = ownText.find(cDirective, copied);
    }
    expanded.append(ownText, copied, std::string::npos);
    return complete;
}

} // namespace SlUtils
