#pragma once
// Expansion of GLSL "#include" directives into one source text with "#line" markers. The
// parser is kept apart from file access, which its user supplies.

#include <Lumarith/LumarithExport.h>

#include <cstddef>
#include <functional>
#include <string>

namespace SlUtils
{

class LUMARITH_EXPORT LmIncludeExpander
{
public:
    // True when a file can be opened for reading.
    using CanOpen = std::function<bool(const std::string& pPath)>;
    // The whole text of a file, each line ending in "\n".
    using Load = std::function<std::string(const std::string& pPath)>;

    // Nesting beyond this depth is taken for an include cycle.
    static const unsigned int cMaxIncludeDepth = 32;
    // Largest expanded text, far above any real shader: files that each include the next
    // several times grow exponentially without forming a cycle.
    static const size_t cMaxExpandedSize = 16 * 1024 * 1024;

    LmIncludeExpander(CanOpen pCanOpen, Load pLoad);

    // Expands the directives of pSource, the text of the file pPath. On an error the
    // message goes to the standard error and the source is returned as expanded so far.
    std::string expand(std::string pSource, const std::string& pPath) const;

private:
    // False when expansion stopped at an error; outer levels then stop too. pSource never
    // grows beyond pMaxSize characters.
    bool expand(std::string& pSource, const std::string& pPath, unsigned int pDepth, size_t pMaxSize) const;

    CanOpen _canOpen;
    Load _load;
};

} // namespace SlUtils
