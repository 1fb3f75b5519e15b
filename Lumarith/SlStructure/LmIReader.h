#pragma once
// Interface of model description readers: a description file in, a model's file list out.
// Declares the element, attribute and file-name vocabulary shared with LmIWriter.

#include <Lumarith/LumarithExport.h>

namespace SlStructure
{

class LUMARITH_EXPORT LmIReader
{
public:
    virtual ~LmIReader();

    // Subclasses must provide it; the base body only reports failure.
    virtual bool read(const char* pFilename) = 0;

    static const char* const _cModelFileExtension;
    static const char* const _cNodeFileExtension;
    static const char* const _cBrickFileExtension;
    static const char* const _cFileSymbolSeperator;
    static const char* const _cBrickWidthSymbol;
    static const char* const _cBrickBorderSizeSymbol;
    static const char* const _cLODIndexSymbol;
    static const char* const _cDataChannelIndexSymbol;
    static const char* const _cModelElementName;
    static const char* const _cModelDirectoryAttributeName;
    static const char* const _cModelNbLODAttributeName;
    static const char* const _cNodeTreeElementName;
    static const char* const _cBrickDataElementName;
    static const char* const _cBrickResolutionAttributeName;
    static const char* const _cBrickBorderSizeAttributeName;
    static const char* const _cBrickDataChannelElementName;
    static const char* const _cBrickDataTypeAttributeName;
    static const char* const _cNameAttributeName;
    static const char* const _cIdAttributeName;
    static const char* const _cFilenameAttributeName;
    static const char* const _cLODElementName;

protected:
    LmIReader();
};

} // namespace SlStructure
