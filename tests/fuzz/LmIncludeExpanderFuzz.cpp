// The include expander over files held in memory. The input is the main source, then files cut at
// NUL bytes, each starting with its name on the first line. An expansion that reports no error has
// no live directive left, and no expansion outgrows the size limit.

#include <tests/fuzz/LmFuzzSupport.h>

#include <Lumarith/SlUtils/LmIncludeExpander.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace
{

const char cDirective[] = "#include";

bool hasLiveDirective(const std::string& pText)
{
    for (size_t p = pText.find(cDirective); p != std::string::npos; p = pText.find(cDirective, p + 1))
    {
        if (p < 2 || pText.compare(p - 2, 2, "//") != 0)
        {
            return true;
        }
    }
    return false;
}

// As the shader manager loads a file: every line ends in a line break.
std::string asLoaded(std::string pText)
{
    if (!pText.empty() && pText.back() != '\n')
    {
        pText += '\n';
    }
    return pText;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const std::vector<std::string> sections = LmFuzz::splitSections(pData, pSize, std::string(1, '\0'));
    std::map<std::string, std::string> files;
    for (size_t i = 1; i < sections.size(); ++i)
    {
        const size_t end = sections[i].find('\n');
        const std::string name = sections[i].substr(0, end);
        files[name] = end == std::string::npos ? std::string() : asLoaded(sections[i].substr(end + 1));
    }
    const std::string source = asLoaded(sections[0]);

    SlUtils::LmIncludeExpander expander([&](const std::string& pName) { return files.count(pName) > 0; },
                                        [&](const std::string& pName)
                                        {
                                            const auto found = files.find(pName);
                                            return found == files.end() ? std::string() : found->second;
                                        });
    std::ostringstream errors;
    std::streambuf* const saved = std::cerr.rdbuf(errors.rdbuf());
    const std::string expanded = expander.expand(source, "s/main.glsl");
    std::cerr.rdbuf(saved);

    if (errors.str().empty())
    {
        LmFuzz::check(!hasLiveDirective(expanded), "an expansion without error has no live #include");
    }
    LmFuzz::check(expanded.size() <= SlUtils::LmIncludeExpander::cMaxExpandedSize ||
                      expanded.size() == source.size(),
                  "an expansion stays within the size limit");
    return 0;
}
