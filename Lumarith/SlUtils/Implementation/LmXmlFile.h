#pragma once
// Loads an XML document from a path only when the file is one TinyXML can parse safely: a regular file
// whose element nesting its recursive parser survives. Shared by the readers of settings and models.

#include <string>

class TiXmlDocument;

namespace SlUtils
{

class LmXmlFile
{
public:
    // False, with pDocument unusable, when the path is not a regular file, cannot be read, nests elements
    // too deeply or is not well-formed XML.
    static bool load(TiXmlDocument& pDocument, const std::string& pFilename);
};

} // namespace SlUtils
