#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include <tinyxml.h>

namespace SlUtils
{

namespace
{

// TinyXML steps over the whole length of a UTF-8 sequence, so from a lead byte at the end of
// the text it would step past a single terminating NUL. The text it parses is followed by more
// NUL bytes than the longest sequence.
const size_t cPadding = 8;

// The whole content of a regular file. Only regular files are read: the size of a directory or
// a device means nothing, and they are told apart before opening, which waits for a writer on
// a named pipe.
bool readRegularFile(const std::string& pFilename, std::string& pText)
{
    struct stat status;
    if (stat(pFilename.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    FILE* file = std::fopen(pFilename.c_str(), "rb");
    if (file == nullptr)
    {
        return false;
    }
    bool read = false;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
    {
        pText.assign(static_cast<size_t>(status.st_size), '\0');
        pText.resize(std::fread(&pText[0], 1, pText.size(), file));
        read = std::ferror(file) == 0;
    }
    std::fclose(file);
    return read;
}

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
    if (!readRegularFile(pFilename, content))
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
