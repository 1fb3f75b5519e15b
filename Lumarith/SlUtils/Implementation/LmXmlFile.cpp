#include <Lumarith/SlUtils/Implementation/LmXmlFile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include <tinyxml.h>

namespace SlUtils
{

namespace
{

// TinyXML parses and frees nested elements recursively: some tens of thousands of levels
// exhaust the stack. A settings file needs a few.
const size_t cMaxElementDepth = 256;

// Deepest element nesting of pText, read the way TinyXML tells elements from other markup:
// comments, CDATA and other "<!" or "<?" markup do not nest, a quoted attribute value may
// hold any character, and only "<" before a name character opens an element. Where this
// reading and TinyXML's differ, TinyXML stops at a syntax error first.
size_t elementDepth(const std::string& pText)
{
    const size_t npos = std::string::npos;
    size_t depth = 0;
    size_t deepest = 0;
    for (size_t i = pText.find('<'); i != npos; i = pText.find('<', i))
    {
        size_t end = npos;
        const unsigned char next = i + 1 < pText.size() ? static_cast<unsigned char>(pText[i + 1]) : 0;
        if (pText.compare(i, 4, "<!--") == 0)
        {
            end = pText.find("-->", i + 4);
        }
        else if (pText.compare(i, 9, "<![CDATA[") == 0)
        {
            end = pText.find("]]>", i + 9);
        }
        else if (next == '/')
        {
            depth = depth > 0 ? depth - 1 : 0;
            end = pText.find('>', i);
        }
        else if (std::isalpha(next) || next == '_' || next >= 0x7F)
        {
            char quote = 0;
            for (end = i + 1; end < pText.size(); ++end)
            {
                const char c = pText[end];
                if (quote != 0)
                {
                    quote = c == quote ? 0 : quote;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
            }
            if (end >= pText.size() || pText[end - 1] != '/')
            {
                deepest = std::max(deepest, ++depth);
            }
        }
        else
        {
            end = pText.find('>', i);
        }
        if (end >= pText.size())
        {
            break;
        }
        i = end + 1;
    }
    return deepest;
}

// TinyXML sizes its buffer from the file length, which is meaningless for a directory or a
// device (a directory makes it ask for an absurd allocation), so only regular files are parsed.
// They are told apart before opening, which waits for a writer on a named pipe.
} // namespace

bool LmXmlFile::load(TiXmlDocument& pDocument, const std::string& pFilename)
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
    bool loaded = false;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
    {
        std::string text(static_cast<size_t>(status.st_size), '\0');
        text.resize(std::fread(&text[0], 1, text.size(), file));
        if (elementDepth(text) <= cMaxElementDepth && std::fseek(file, 0, SEEK_SET) == 0)
        {
            loaded = pDocument.LoadFile(file, TIXML_DEFAULT_ENCODING);
        }
    }
    std::fclose(file);
    return loaded;
}

} // namespace SlUtils
