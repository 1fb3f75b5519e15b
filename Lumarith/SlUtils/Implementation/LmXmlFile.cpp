#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <Lumarith/SlUtils/Implementation/LmRegularFile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tinyxml.h>

namespace SlUtils
{

namespace
{

// TinyXML steps over the whole length of a UTF-8 sequence, so from a lead byte at the end of
// the text it would step past a single terminating NUL. The text it parses is followed by more
// NUL bytes than the longest sequence.
const size_t cPadding = 8;

// The text as TinyXML's own file loading hands it to the parser: up to its first NUL, with each
// CR LF pair and each lone CR read as one LF, then the NUL padding.
std::unique_ptr<char[]> parserText(const std::string& pText)
{
    const size_t end = std::min(pText.size(), pText.find('\0'));
    std::unique_ptr<char[]> text(new char[end + cPadding]);
    size_t length = 0;
    for (size_t i = 0; i < end; ++i)
    {
        if (pText[i] != '\r')
        {
            text[length++] = pText[i];
            continue;
        }
        text[length++] = '\n';
        if (i + 1 < end && pText[i + 1] == '\n')
        {
            ++i;
        }
    }
    std::fill(text.get() + length, text.get() + end + cPadding, '\0');
    return text;
}

} // namespace

bool LmXmlFile::load(TiXmlDocument& pDocument, const std::string& pFilename)
{
    pDocument.Clear();
    std::string content;
    if (!LmRegularFile::read(pFilename, content))
    {
        return false;
    }
    const std::unique_ptr<char[]> text = parserText(content);
    const char* const begin = text.get();
    if (static_cast<size_t>(std::count(begin, begin + std::strlen(begin), '<')) > cMaxTags)
    {
        return false;
    }
    pDocument.Parse(begin, nullptr, TIXML_DEFAULT_ENCODING);
    return !pDocument.Error();
}

} // namespace SlUtils
