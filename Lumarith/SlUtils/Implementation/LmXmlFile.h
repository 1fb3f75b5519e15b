#pragma once
// Loads an XML document from a path only when TinyXML can parse the file safely: a regular file
// with few enough tags for its recursive parser. Shared by the readers of settings and models.

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace SlUtils
{

class LmXmlFile
{
public:
    // Every element opens with a '<' of its own, so a text holding no more '<' characters than
    // this nests no deeper, however the parser reads the bytes in between. A model of 11 levels
    // and 64 channels holds about 850.
    static const size_t cMaxTags = 1024;

    // False, with pDocument unusable, when the path is not a regular file, cannot be read, holds
    // more than cMaxTags '<' characters or is not well-formed XML.
    static bool load(TiXmlDocument& pDocument, const std::string& pFilename);
};

} // namespace SlUtils
